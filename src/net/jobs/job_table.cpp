// The engine's job table and its scheduler. The jobs lock is held only to
// copy jobs out and to store a pass's results back, never while a job runs,
// so a job may itself change the table.
#include <algorithm>
#include <chrono>
#include <thread>

#include <arrow/api.h>

#include "engine/engine_thread.h"
#include "engine/host_core.h"
#include "engine/log_facade.h"
#include "frame/column/series.h"
#include "net/jobs/job.h"
#include "net/jobs/job_frame.h"
#include "value/display.h"

namespace brumo {

int64_t now_ns() {
  using namespace std::chrono;
  return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
}

void advance_job(Job& job) {
  int64_t next = 0;
  // A schedule that would run past the end of time is over: wrapping round
  // would make the job due in every pass.
  if (!__builtin_add_overflow(job.next_run, job.interval, &next) && next < job.end_time) {
    job.next_run = next;
  } else {
    job.is_active = false;
  }
}

int64_t HostCore::add_job(Job job) {
  auto entry = std::make_shared<Job>(std::move(job));
  std::shared_ptr<Job> replaced;
  std::unique_lock guard(jobs_lock_);
  const int64_t id = static_cast<int64_t>(jobs_.size()) + 1;
  auto& slot = jobs_[id];
  replaced = std::exchange(slot, std::move(entry));
  return id;
}

Result<int64_t> HostCore::set_job_active(int64_t id, bool active) {
  std::unique_lock guard(jobs_lock_);
  auto it = jobs_.find(id);
  if (it == jobs_.end()) return BrumoErr::Err("job id " + std::to_string(id) + " not found");
  it->second->is_active = active;
  return id;
}

Result<OmbraObj> HostCore::set_jobs_active_by_pattern(const std::string& pattern, bool active) {
  arrow::Int64Builder ids;
  {
    std::unique_lock guard(jobs_lock_);
    for (auto& [id, job] : jobs_) {
      if (job->description.find(pattern) == std::string::npos) continue;
      job->is_active = active;
      if (auto status = ids.Append(id); !status.ok()) return BrumoErr::EvalErr(status.message());
    }
  }
  std::shared_ptr<arrow::Array> array;
  if (auto status = ids.Finish(&array); !status.ok()) return BrumoErr::EvalErr(status.message());
  return OmbraObj::series(frame::Series("id", std::move(array)));
}

std::vector<std::pair<int64_t, Job>> HostCore::job_snapshot() const {
  std::vector<std::pair<int64_t, Job>> out;
  std::shared_lock guard(jobs_lock_);
  out.reserve(jobs_.size());
  for (const auto& [id, job] : jobs_) out.emplace_back(id, *job);
  return out;
}

Result<OmbraObj> HostCore::list_jobs() const { return job_frame(job_snapshot()); }

void HostCore::clear_jobs() {
  std::map<int64_t, std::shared_ptr<Job>> removed;
  {
    std::unique_lock guard(jobs_lock_);
    removed.swap(jobs_);
  }
}

namespace {

struct DueJob {
  int64_t id;
  std::shared_ptr<Job> entry;  // the table's entry, to recognise it on the way back
  Job job;                     // the copy the run works on
};

void log_failure(int64_t id, const Job& job, const BrumoErr& err) {
  if (!log_enabled(LogLevel::Error)) return;
  log_record(LogLevel::Error, kCorehostLogTarget,
             "failed to execute job id '" + std::to_string(id) + "' , fn_name '" + job.fn_name + "', err - " +
                 err.message() + "\n");
}

}  // namespace

void HostCore::run_jobs() {
  std::vector<DueJob> due;
  {
    std::shared_lock guard(jobs_lock_);
    for (const auto& [id, entry] : jobs_) {
      if (entry->is_active && now_ns() >= entry->next_run) due.push_back({id, entry, *entry});
    }
  }
  if (due.empty()) return;
  const bool quarantine = deactivate_on_error();
  const Lang lang = tarvik ? Lang::Tarvik : Lang::Brumo;

  for (auto& [id, entry, job] : due) {
    const std::string call = format_call(lang, job.fn_name, {});
    const std::string source = "job" + std::to_string(id) + (tarvik ? ".trv" : ".bru");
    Stack root;
    auto result = eval(root, OmbraObj::string(call), source);
    bool advance = true;
    if (!result.ok()) {
      log_failure(id, job, result.error());
      if (quarantine) {
        if (log_enabled(LogLevel::Warn))
          log_warn("quarantining job id '" + std::to_string(id) + "' fn_name '" + job.fn_name +
                   "' after error (deactivate_on_error)");
        job.is_active = false;
        advance = false;
      }
    }
    if (advance) advance_job(job);
    job.last_run = now_ns();
  }

  // The results go back only to the entries that ran: a job cleared while
  // the pass ran stays gone, and a job switched off meanwhile stays off.
  std::unique_lock guard(jobs_lock_);
  for (const auto& [id, entry, job] : due) {
    auto it = jobs_.find(id);
    if (it == jobs_.end() || it->second != entry) continue;
    Job& stored = *it->second;
    stored.last_run = job.last_run;
    stored.next_run = job.next_run;
    if (!job.is_active) stored.is_active = false;
  }
}

Status HostCore::spawn_job_thread() {
  if (job_interval == 0) return {};
  auto core = shared();
  if (!core) core = self_ref();
  if (!core) return BrumoErr::Err("failed to spawn thread");
  // Sleeps of more than a year are as good as forever, and keep the
  // conversion to the clock's count in range.
  const auto pause = std::chrono::milliseconds(std::min<uint64_t>(job_interval, uint64_t{365} * 24 * 3600 * 1000));
  const bool started = spawn_engine_thread([core, pause] {
    for (;;) {
      if (log_enabled(LogLevel::Debug)) log_debug("executing jobs");
      core->run_jobs();
      std::this_thread::sleep_for(pause);
    }
  });
  if (!started) return BrumoErr::Err("failed to spawn thread");
  return {};
}

}  // namespace brumo
