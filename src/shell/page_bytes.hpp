#pragma once
// What the program and its page-bytes extension agree on. The extension
// runs inside WebKit's page process: a user message named
// kPageEventsMessage carries (code, bytes) as two byte strings; the
// extension puts `bytes` into the page as an ArrayBuffer in
// `window.__corvellaBytes`, runs `code` in the page's own world, and
// answers with an empty message once it has run.

namespace corvella::shell {

inline constexpr char kPageEventsMessage[] = "corvella-events";
// The extension's folder beside the program, and its file in it.
inline constexpr char kPageExtensionFolder[] = "web-extension";
inline constexpr char kPageExtensionFile[] = "libcorvella-page-bytes.so";

}  // namespace corvella::shell
