// LoadOptions on arbitrary options.dat, categories.dat and server.dat bytes.
// The input is the three files separated by the four bytes "\xFF\xFE\xFD\xFC";
// a missing part leaves that file out. Whatever the bytes, the settings in
// force afterwards are usable (limits in range, both server names set), and
// what SaveOptions would write reads back the same.

#include <unistd.h>

#include "core/asio.h"
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/server.h"
#include "core/settings.h"
#include "fuzz/fuzz_support.h"

namespace {

// The first match ends a part, so no part can itself contain these four bytes.
constexpr std::string_view kSeparator = "\xFF\xFE\xFD\xFC";

// Compares field by field, so a field added to ServerOptions goes unchecked by the round trip
// below until it is added here too.
bool SameOptions(const tarvelon::ServerOptions& a, const tarvelon::ServerOptions& b) {
  return a.MaxDir == b.MaxDir && a.MaxChat == b.MaxChat && a.MaxRooms == b.MaxRooms &&
         a.LongName == b.LongName && a.ShortDir == b.ShortDir && a.ShortChat == b.ShortChat &&
         a.ShowServices == b.ShowServices && a.VersionReplies == b.VersionReplies &&
         a.SubscriberMode == b.SubscriberMode && a.EnableIRC8 == b.EnableIRC8 &&
         a.EnableIRC7 == b.EnableIRC7 && a.EnableIRC5 == b.EnableIRC5 &&
         a.EnableIRCX == b.EnableIRCX && a.EmulateGateKeeper == b.EmulateGateKeeper &&
         a.EmulateNTLM == b.EmulateNTLM;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarvelon;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string& folder = fuzz::ScratchFolder();
  for (const char* name : {"options.dat", "categories.dat", "server.dat"}) {
    // The folder is shared by every run in the process, so each file is removed first; otherwise a
    // part missing from this input would leave an earlier input's file to be loaded.
    std::string path = folder + "/" + name;
    ::unlink(path.c_str());
    // A null pointer marks a missing part, while an empty part keeps a non-null one. Input "A"
    // plus one separator writes "A" to options.dat and an empty categories.dat, and leaves
    // server.dat out.
    if (input.data() == nullptr) continue;
    size_t at = input.find(kSeparator);
    fuzz::WriteFile(name, input.substr(0, at));
    // Without a separator the rest becomes a null view, which skips the remaining names. Anything
    // after a third separator is dropped.
    input = at == std::string_view::npos ? std::string_view() : input.substr(at + kSeparator.size());
  }

  asio::io_context io;
  EngineConfig config;
  config.dataFolder = folder;
  fuzz::FuzzTransport transport(1, 1);
  // Declared after io, config and transport, so it is destroyed before them.
  Server server(io, config, nullptr, &transport);
  server.LoadOptions();
  const ServerOptions& o = server.st.Options;
  for (int16_t limit : {o.MaxDir, o.MaxChat, o.MaxRooms}) {
    if (limit < 1) fuzz::Fail("a table limit below 1 is in force: " + std::to_string(limit));
  }
  if (o.ShortChat.empty() || o.ShortDir.empty()) fuzz::Fail("a server name is empty");
  if (server.st.Categories.size() != kCategoryCapacity + 1) fuzz::Fail("categories resized");

  // The round trip starts from the settings in force, not from the input bytes, so malformed input
  // is no failure in itself.
  auto options = DecodeOptions(EncodeOptions(o));
  if (!options || !SameOptions(*options, o)) fuzz::Fail("options do not read back");
  auto categories = DecodeCategories(EncodeCategories(server.st.Categories));
  // Equal sizes are required first, because the loop below indexes both tables with the same i.
  if (categories.size() != server.st.Categories.size()) fuzz::Fail("categories do not read back");
  for (size_t i = 0; i < categories.size(); ++i) {
    const CategoryRecord& a = categories[i];
    const CategoryRecord& b = server.st.Categories[i];
    // Entry 0 is exempt from the comparison; the entries from 1 to kCategoryCapacity must match.
    if (i == 0) continue;
    if (a.CatID != b.CatID || a.Name != b.Name || a.IsPublic != b.IsPublic) {
      fuzz::Fail("category " + std::to_string(i) + " does not read back");
    }
  }
  if (DecodePeakUsers(EncodePeakUsers(server.st.PeakUsers)) != server.st.PeakUsers) {
    fuzz::Fail("PeakUsers does not read back");
  }
  return 0;
}
