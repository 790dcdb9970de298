/*
 * Adapts built-in calls to the HostCore methods that do the broker's work. The functions hold no
 * state of their own: they convert arguments, pass them to the core and return null, except for
 * the topic listing, which returns the core's answer. The first step that fails ends the call with
 * its error.
 */
#include "net/broker/broker_builtins.h"

#include "net/broker/broker_topics.h"
#include "value/arg_type.h"

namespace brumo {
namespace {

// Replaces the conversion's own error with one naming the wanted type and the type given.
Result<int64_t> handle_arg(const OmbraObj& value) {
  auto num = value.to_i64();
  if (!num.ok()) return BrumoErr::MismatchedTypeErr("i64", type_name(value));
  return *num;
}

Result<std::string> text_arg(const OmbraObj& value) {
  auto text = value.as_str();
  if (!text.ok()) return BrumoErr::MismatchedTypeErr("str", type_name(value));
  return std::string(*text);
}

// Copies the views into owned strings, so the list does not depend on the value's lifetime.
Result<std::vector<std::string>> text_list(const OmbraObj& value) {
  BRUMO_ASSIGN_OR_RETURN(auto views, value.to_str_list());
  return std::vector<std::string>(views.begin(), views.end());
}

}  // namespace

Result<OmbraObj> broker_publish_builtin(const std::shared_ptr<HostCore>& core, Stack&, Args args) {
  BRUMO_TRY(check_arg_types(args, {ArgType::StrSym, ArgType::StrSym, ArgType::Args}));
  // The name is passed on twice: as an object to go into the message, and as a string to look up
  // the topic.
  BRUMO_ASSIGN_OR_RETURN(std::string table, text_arg(args[1]));
  BRUMO_TRY(core->publish(args[0], args[1], table, args[2]));
  return OmbraObj::null();
}

Result<OmbraObj> broker_subscribe_builtin(const std::shared_ptr<HostCore>& core, Stack&, Args args) {
  BRUMO_TRY(check_arg_types(args, {ArgType::BoolInt, ArgType::StrsSyms}));
  BRUMO_ASSIGN_OR_RETURN(int64_t handle, handle_arg(args[0]));
  BRUMO_ASSIGN_OR_RETURN(auto topics, text_list(args[1]));
  // A failure ends the loop, and the topics before it have already been handed to the core.
  for (const auto& topic : topics) BRUMO_TRY(core->add_topic_subscriber(topic, handle, std::nullopt));
  // Comes last, so a failed registration returns before this call starts the handle.
  BRUMO_TRY(core->start_publishing(handle));
  return OmbraObj::null();
}

Result<OmbraObj> broker_subscribe_filtered_builtin(const std::shared_ptr<HostCore>& core, Stack&, Args args) {
  BRUMO_TRY(check_arg_types(args, {ArgType::BoolInt, ArgType::StrSym, ArgType::StrSym, ArgType::Args}));
  BRUMO_ASSIGN_OR_RETURN(int64_t handle, handle_arg(args[0]));
  BRUMO_ASSIGN_OR_RETURN(std::string topic, text_arg(args[1]));
  BRUMO_ASSIGN_OR_RETURN(std::string column, text_arg(args[2]));
  // The error is handled by hand here so that it can name the argument at fault.
  auto values = text_list(args[3]);
  if (!values.ok())
    return BrumoErr::Err("expect symbol/string list for 4th argument, got '" + values.error().message() + "'");
  std::optional<SubscriberFilter> filter;
  // An empty list means no filter, so the subscriber gets all rows rather than none.
  if (!values->empty()) filter = HostCore::filter_key(column, *std::move(values));
  BRUMO_TRY(core->add_topic_subscriber(topic, handle, std::move(filter)));
  BRUMO_TRY(core->start_publishing(handle));
  return OmbraObj::null();
}

// The message is handed over as it is, whatever its type; the core serializes it once for all
// publishing handles.
Result<OmbraObj> broker_eod_builtin(const std::shared_ptr<HostCore>& core, Stack&, Args args) {
  BRUMO_TRY(core->broker_eod(args[0]));
  return OmbraObj::null();
}

Result<OmbraObj> broker_unsubscribe_builtin(const std::shared_ptr<HostCore>& core, Stack&, Args args) {
  BRUMO_TRY(check_arg_types(args, {ArgType::BoolInt, ArgType::StrsSyms}));
  BRUMO_ASSIGN_OR_RETURN(int64_t handle, handle_arg(args[0]));
  BRUMO_ASSIGN_OR_RETURN(auto topics, text_list(args[1]));
  for (const auto& topic : topics) BRUMO_TRY(core->unsubscribe(topic, handle));
  return OmbraObj::null();
}

Result<OmbraObj> broker_list_builtin(const std::shared_ptr<HostCore>& core, Stack&, Args) {
  return core->list_topics();
}

// There is no type check on the argument beforehand; whether it converts to an integer decides.
Result<OmbraObj> handle_subscribing_builtin(const std::shared_ptr<HostCore>& core, Stack&, Args args) {
  BRUMO_ASSIGN_OR_RETURN(int64_t handle, handle_arg(args[0]));
  BRUMO_TRY(core->subscribe(handle));
  return OmbraObj::null();
}

}  // namespace brumo
