/*
 * Registers the two bundle commands. Each handler reads its arguments from the call, runs the
 * export or import to its end on the calling thread, and returns either the error text unchanged
 * or the counts as a JSON object. The two count helpers fix the member names of those replies.
 */
#include "bundle/bundle.hpp"

namespace corvella::bundle {

namespace {

using commands::Call;
using commands::Result;

// A count added to ExportCounts reaches the reply only when it is listed here too; the same holds
// for ImportCounts below.
Result export_counts_json(const ExportCounts& c) {
  return boost::json::object{{"servers", c.servers},   {"secrets", c.secrets}, {"keys", c.keys},
                             {"projects", c.projects}, {"recipes", c.recipes}, {"pinned", c.pinned},
                             {"settings", c.settings}};
}

Result import_counts_json(const ImportCounts& c) {
  return boost::json::object{
      {"added", c.added},   {"updated", c.updated},   {"secrets", c.secrets},
      {"keys", c.keys},     {"projects", c.projects}, {"recipes", c.recipes},
      {"pinned", c.pinned}, {"settings", c.settings}, {"settingsChanged", c.settings_changed}};
}

}  // namespace

void register_commands(commands::Registry& registry) {
  // Both are task commands: the dispatcher runs them on the worker pool,
  // away from the GTK main loop, as the key derivation needs.
  registry.add("export_bundle", [](const Call& call) -> Result {
    auto counts = export_bundle_file(std::string(call.args.text("path")), call.args.text("password"),
                                     call.args.flag("includeKeys"), call.args.flag("includeExtras"));
    if (!counts) return std::unexpected(counts.error());
    return export_counts_json(*counts);
  });
  registry.add("import_bundle", [](const Call& call) -> Result {
    auto counts = import_bundle_file(std::string(call.args.text("path")), call.args.text("password"));
    if (!counts) return std::unexpected(counts.error());
    return import_counts_json(*counts);
  });
}

}  // namespace corvella::bundle
