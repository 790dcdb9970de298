/*
 * Turns script arguments into calls on the engine's job table. The three adders check argument
 * types, fill a Job and hand it to the engine, which answers with its id; they differ in how
 * start, end and interval are derived, and so in whether the job can repeat. Selecting and
 * switching share one convention: an integer names a job by id, a string or symbol is matched
 * against descriptions. A failed argument check returns before the table is changed.
 */
#include "net/jobs/job_builtins.h"

#include <cstdint>

#include "engine/host_core.h"
#include "frame/text/series_regex.h"
#include "net/jobs/job.h"
#include "net/jobs/job_frame.h"
#include "value/arg_type.h"

namespace brumo {
namespace {

constexpr const char* kIdOrPatternText = "Invalid argument, requires id or pattern";

bool is_job_id(const OmbraObj& value) {
  switch (value.kind()) {
    case Kind::U8:
    case Kind::I16:
    case Kind::I32:
    case Kind::I64:
      return true;
    default:
      return false;
  }
}

bool is_text(const OmbraObj& value) { return value.kind() == Kind::String || value.kind() == Kind::Symbol; }

Result<std::string> text_of(const OmbraObj& value) {
  BRUMO_ASSIGN_OR_RETURN(std::string_view text, value.as_str());
  return std::string(text);
}

// Zero passes. A negative interval would move next_run back after a run and make the job due again
// at once.
Result<int64_t> checked_interval(const OmbraObj& value) {
  BRUMO_ASSIGN_OR_RETURN(int64_t interval, value.to_i64());
  if (interval < 0) return BrumoErr::Err("Interval must be positive");
  return interval;
}

// An unknown id is an error, whereas a text that matches no description gives an empty series of
// ids. The text is looked for as a plain substring.
Result<OmbraObj> set_active(HostCore& core, const OmbraObj& selector, bool active) {
  if (is_job_id(selector)) {
    BRUMO_ASSIGN_OR_RETURN(int64_t id, selector.to_i64());
    BRUMO_ASSIGN_OR_RETURN(int64_t changed, core.set_job_active(id, active));
    return OmbraObj::i64(changed);
  }
  if (is_text(selector)) {
    BRUMO_ASSIGN_OR_RETURN(std::string pattern, text_of(selector));
    return core.set_jobs_active_by_pattern(pattern, active);
  }
  return BrumoErr::Err(kIdOrPatternText);
}

}  // namespace

Result<OmbraObj> job_list_builtin(const std::shared_ptr<HostCore>& core, Stack&, Args) { return core->list_jobs(); }

Result<OmbraObj> job_add_builtin(const std::shared_ptr<HostCore>& core, Stack&, Args args) {
  BRUMO_TRY(check_arg_types(args, {ArgType::StrSym, ArgType::Timestamp, ArgType::Timestamp, ArgType::Duration,
                                   ArgType::StrSym}));
  Job job;
  BRUMO_ASSIGN_OR_RETURN(job.interval, checked_interval(args[3]));
  BRUMO_ASSIGN_OR_RETURN(job.fn_name, text_of(args[0]));
  BRUMO_ASSIGN_OR_RETURN(job.start_time, args[1].to_i64());
  BRUMO_ASSIGN_OR_RETURN(job.end_time, args[2].to_i64());
  BRUMO_ASSIGN_OR_RETURN(job.description, text_of(args[4]));
  // The first run is due at the start even if end_time has passed; the end is tested only after a
  // run. Start 100, interval 30 and end 160 give runs due at 100 and 130, since 160 is not before
  // 160.
  job.next_run = job.start_time;
  return OmbraObj::i64(core->add_job(std::move(job)));
}

Result<OmbraObj> job_add_after_builtin(const std::shared_ptr<HostCore>& core, Stack&, Args args) {
  BRUMO_TRY(check_arg_types(args, {ArgType::StrSym, ArgType::Duration, ArgType::StrSym}));
  Job job;
  BRUMO_ASSIGN_OR_RETURN(job.interval, checked_interval(args[1]));
  BRUMO_ASSIGN_OR_RETURN(job.fn_name, text_of(args[0]));
  BRUMO_ASSIGN_OR_RETURN(job.description, text_of(args[2]));
  // A delay past the end of time never comes: the job waits for ever.
  if (__builtin_add_overflow(now_ns(), job.interval, &job.start_time)) job.start_time = INT64_MAX;
  // With the end at the epoch, the next due time lies after it, so advance_job switches the job
  // off after one run.
  job.end_time = 0;
  job.next_run = job.start_time;
  return OmbraObj::i64(core->add_job(std::move(job)));
}

Result<OmbraObj> job_add_at_time_builtin(const std::shared_ptr<HostCore>& core, Stack&, Args args) {
  BRUMO_TRY(check_arg_types(args, {ArgType::StrSym, ArgType::Timestamp, ArgType::StrSym}));
  Job job;
  BRUMO_ASSIGN_OR_RETURN(job.fn_name, text_of(args[0]));
  BRUMO_ASSIGN_OR_RETURN(job.start_time, args[1].to_i64());
  BRUMO_ASSIGN_OR_RETURN(job.description, text_of(args[2]));
  // The interval stays 0 and the end equals the start, so this job too is over after one run.
  job.end_time = job.start_time;
  job.next_run = job.start_time;
  return OmbraObj::i64(core->add_job(std::move(job)));
}

Result<OmbraObj> job_get_builtin(const std::shared_ptr<HostCore>& core, Stack&, Args args) {
  const OmbraObj& selector = args[0];
  auto jobs = core->job_snapshot();
  std::vector<std::pair<int64_t, Job>> kept;
  if (is_job_id(selector)) {
    BRUMO_ASSIGN_OR_RETURN(int64_t id, selector.to_i64());
    for (auto& row : jobs)
      if (row.first == id) kept.push_back(std::move(row));
  } else if (is_text(selector)) {
    BRUMO_ASSIGN_OR_RETURN(std::string pattern, text_of(selector));
    // Checked up front so that a bad pattern fails even when there are no jobs to try it on.
    if (auto ok = frame::regex_check(pattern); !ok.ok()) return BrumoErr::EvalErr(ok.error().message());
    for (auto& row : jobs) {
      auto found = frame::regex_found(row.second.description, pattern);
      if (!found.ok()) return BrumoErr::EvalErr(found.error().message());
      if (*found) kept.push_back(std::move(row));
    }
  } else {
    return BrumoErr::Err(kIdOrPatternText);
  }
  // No match gives a table without rows, not an error.
  return job_frame(kept);
}

// next_run is left alone, so a finished one-time job that is switched on again is due in the next
// pass.
Result<OmbraObj> job_activate_builtin(const std::shared_ptr<HostCore>& core, Stack&, Args args) {
  return set_active(*core, args[0], true);
}

Result<OmbraObj> job_deactivate_builtin(const std::shared_ptr<HostCore>& core, Stack&, Args args) {
  return set_active(*core, args[0], false);
}

Result<OmbraObj> job_clear_builtin(const std::shared_ptr<HostCore>& core, Stack&, Args) {
  core->clear_jobs();
  return OmbraObj::i64(0);
}

}  // namespace brumo
