/*
 * Builds the hello message's JSON with its members in sorted key order; "w" and "h" come from the
 * shown monitor m, and index is written as given.
 */
#include "host/hello_json.hpp"

#include "host/monitor_list.hpp"
#include "host/texts.hpp"
#include "util/json_write.hpp"

namespace zintra::host {

std::string helloJson(const Monitor& m, const std::vector<Monitor>& list, std::size_t index, bool admin,
                      const std::string& os, int stream) {
    util::JsonWriter w;
    w.beginObject().boolField("admin", admin).intField("h", m.H).intField("monitor", static_cast<std::int64_t>(index));
    w.key("monitors").beginArray();
    // Each entry, the shown one included, goes out through the shared writeMonitor.
    for (const auto& entry : list) writeMonitor(w, entry);
    w.endArray();
    w.stringField("os", os);
    if (stream != 0) w.intField("stream", stream);
    w.stringField("ver", kVersion).intField("w", m.W).endObject();
    return w.take();
}

}  // namespace zintra::host
