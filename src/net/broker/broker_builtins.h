// The broker's built-ins (.broker.*) and .handle.subscribing.
#pragma once

#include "engine/host_core.h"

namespace brumo {

// Takes the update name, the table name and the data; the table name also serves as the topic.
Result<OmbraObj> broker_publish_builtin(const std::shared_ptr<HostCore>& core, Stack&, Args args);
Result<OmbraObj> broker_subscribe_builtin(const std::shared_ptr<HostCore>& core, Stack&, Args args);
// Takes a handle, one topic, a column and the values to match in it.
Result<OmbraObj> broker_subscribe_filtered_builtin(const std::shared_ptr<HostCore>& core, Stack&, Args args);
Result<OmbraObj> broker_eod_builtin(const std::shared_ptr<HostCore>& core, Stack&, Args args);
Result<OmbraObj> broker_unsubscribe_builtin(const std::shared_ptr<HostCore>& core, Stack&, Args args);
// The arguments are ignored.
Result<OmbraObj> broker_list_builtin(const std::shared_ptr<HostCore>& core, Stack&, Args args);
Result<OmbraObj> handle_subscribing_builtin(const std::shared_ptr<HostCore>& core, Stack&, Args args);

}  // namespace brumo
