/*
 * Turns a list of jobs into a data frame, column by column through Arrow builders. Rows are
 * appended one job at a time, then the builders are finished together and paired with a schema. An
 * Arrow failure at either step ends the whole listing with an evaluation error, so a half-filled
 * set of builders is never made into a table.
 */
#include "net/jobs/job_frame.h"

#include <arrow/api.h>

#include "frame/column/dataframe.h"

namespace brumo {
namespace {

struct JobRows {
  arrow::Int64Builder id;
  arrow::StringBuilder fn_name, description;
  arrow::TimestampBuilder start_time{arrow::timestamp(arrow::TimeUnit::NANO), arrow::default_memory_pool()};
  arrow::TimestampBuilder end_time{arrow::timestamp(arrow::TimeUnit::NANO), arrow::default_memory_pool()};
  arrow::DurationBuilder interval{arrow::duration(arrow::TimeUnit::NANO), arrow::default_memory_pool()};
  arrow::TimestampBuilder last_run{arrow::timestamp(arrow::TimeUnit::NANO), arrow::default_memory_pool()};
  arrow::TimestampBuilder next_run{arrow::timestamp(arrow::TimeUnit::NANO), arrow::default_memory_pool()};
  arrow::BooleanBuilder is_active;

  // Appends one value to each of the nine builders. A failure part way leaves them with unequal
  // lengths, so the rows must then be given up, as job_frame does.
  arrow::Status append(int64_t job_id, const Job& job) {
    ARROW_RETURN_NOT_OK(id.Append(job_id));
    ARROW_RETURN_NOT_OK(fn_name.Append(job.fn_name));
    ARROW_RETURN_NOT_OK(start_time.Append(job.start_time));
    ARROW_RETURN_NOT_OK(end_time.Append(job.end_time));
    ARROW_RETURN_NOT_OK(interval.Append(job.interval));
    ARROW_RETURN_NOT_OK(job.last_run ? last_run.Append(*job.last_run) : last_run.AppendNull());
    ARROW_RETURN_NOT_OK(next_run.Append(job.next_run));
    ARROW_RETURN_NOT_OK(is_active.Append(job.is_active));
    return description.Append(job.description);
  }

  arrow::Result<std::shared_ptr<arrow::Table>> table() {
    std::vector<std::shared_ptr<arrow::Array>> columns(9);
    // Column order is set here, not by the order of the members, and must agree with the schema
    // below in count, position and type: Table::Make does not compare them.
    arrow::ArrayBuilder* builders[] = {&id,       &fn_name,  &start_time, &end_time,   &interval,
                                       &last_run, &next_run, &is_active,  &description};
    // Finish hands over the data and resets the builder, so a second call to table() would give no
    // rows.
    for (size_t i = 0; i < columns.size(); ++i) ARROW_RETURN_NOT_OK(builders[i]->Finish(&columns[i]));
    auto ts = arrow::timestamp(arrow::TimeUnit::NANO);
    auto schema = arrow::schema({arrow::field("id", arrow::int64()), arrow::field("fn_name", arrow::utf8()),
                                 arrow::field("start_time", ts), arrow::field("end_time", ts),
                                 arrow::field("interval", arrow::duration(arrow::TimeUnit::NANO)),
                                 arrow::field("last_run", ts), arrow::field("next_run", ts),
                                 arrow::field("is_active", arrow::boolean()),
                                 arrow::field("description", arrow::utf8())});
    return arrow::Table::Make(schema, columns);
  }
};

}  // namespace

Result<OmbraObj> job_frame(const std::vector<std::pair<int64_t, Job>>& jobs) {
  JobRows rows;
  for (const auto& [id, job] : jobs) {
    auto status = rows.append(id, job);
    if (!status.ok()) return BrumoErr::EvalErr(status.message());
  }
  auto table = rows.table();
  if (!table.ok()) return BrumoErr::EvalErr(table.status().message());
  return OmbraObj::data_frame(frame::DataFrame(*table));
}

}  // namespace brumo
