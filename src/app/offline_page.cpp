/*
 * Builds the fallback page by putting the escaped target address into an inline HTML template, and
 * works out which host and port to probe for that address. The page's script picks its texts by
 * the browser's language, with English as the fallback, and its retry button reads the address
 * back from the page's own text. The functions keep no state and can be called in any order.
 */
#include "app/offline_page.hpp"

#include <boost/url/parse.hpp>

namespace corvella::app {
namespace {

// Self-contained: the page must show when nothing else of the program can
// be loaded, so its style, script and icon are all inline.
constexpr std::string_view kTemplate = R"PAGE(<!doctype html>
<html>
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Corvella</title>
<style>
*{box-sizing:border-box}
:root{color-scheme:dark;--bg:#090b11;--card:#10131c;--line:#1e2433;--fg:#e6e9f2;--muted:#7b849c;--accent:#6ea8fe;--accent-ink:#0b1220}
@media (prefers-color-scheme: light){:root{color-scheme:light;--bg:#f6f7fb;--card:#ffffff;--line:#e2e6f0;--fg:#131722;--muted:#6b7488;--accent:#2f6feb;--accent-ink:#ffffff}}
html,body{height:100%}
body{margin:0;background:var(--bg);color:var(--fg);font:14px/1.6 "Segoe UI",-apple-system,"Noto Sans KR",system-ui,sans-serif;display:grid;place-items:center;padding:24px;user-select:none;-webkit-user-select:none}
.card{width:100%;max-width:430px;background:var(--card);border:1px solid var(--line);border-radius:14px;padding:30px 30px 26px;text-align:center;box-shadow:0 18px 50px rgba(0, 0, 0, 0.28)}
.mark{width:46px;height:46px;margin:0 auto 18px;border-radius:12px;border:1px solid var(--line);display:grid;place-items:center;color:var(--muted)}
h1{margin:0 0 8px;font-size:17px;font-weight:600;letter-spacing:-0.01em}
p{margin:0;color:var(--muted);font-size:13px}
.actions{margin-top:22px;display:flex;justify-content:center;gap:8px}
button{font:inherit;font-size:13px;padding:8px 18px;border-radius:8px;border:1px solid transparent;background:var(--accent);color:var(--accent-ink);cursor:pointer;transition:filter 0.15s ease}
button:hover{filter:brightness(1.08)}
button.ghost{background:transparent;color:var(--muted);border-color:var(--line)}
button.ghost:hover{color:var(--fg)}
.note{margin-top:18px;font-size:11.5px;color:var(--muted);opacity:0.75;overflow-wrap:anywhere;word-break:break-all;user-select:text;-webkit-user-select:text}
.dot{display:inline-block;width:5px;height:5px;margin-right:6px;border-radius:50%;background:var(--accent);vertical-align:middle;animation:pulse 1.6s ease-in-out infinite}
@keyframes pulse{0%,100%{opacity:0.25}50%{opacity:1}}
</style>
</head>
<body>
<main class="card">
<div class="mark" aria-hidden="true"><svg width="22" height="22" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.6" stroke-linecap="round" stroke-linejoin="round"><rect x="2.5" y="4" width="19" height="16" rx="2.5"/><path d="M7 9.5l3 2.5-3 2.5M12.5 15h4.5"/></svg></div>
<h1 id="title"></h1>
<p id="body"></p>
<div class="actions"><button id="retry"></button></div>
<p class="note"><span class="dot"></span><span id="watch"></span></p>
<p class="note" id="target">__TARGET__</p>
</main>
<script>
var T={ko:["화면을 불러오지 못했습니다","Corvella 창을 여는 데 실패했습니다. 잠시 후 다시 시도하거나, 앱을 다시 실행해 주세요.","다시 시도","연결되면 자동으로 돌아갑니다"],
en:["The window could not load","Corvella failed to open its interface. Try again in a moment, or restart the app.","Try again","This returns on its own once it can load"],
ja:["画面を読み込めませんでした","Corvella の画面を開けませんでした。しばらくしてから再試行するか、アプリを再起動してください。","再試行","接続でき次第、自動的に戻ります"],
zh:["无法加载界面","Corvella 未能打开界面。请稍后重试，或重新启动应用。","重试","恢复后将自动返回"]};
var lang=(navigator.language||"en").slice(0,2);
var t=T[lang]||T.en;
document.getElementById("title").textContent=t[0];
document.getElementById("body").textContent=t[1];
document.getElementById("retry").textContent=t[2];
document.getElementById("watch").textContent=t[3];
document.getElementById("retry").addEventListener("click",function(){location.replace(document.getElementById("target").textContent.trim());});
</script>
</body>
</html>
)PAGE";

// Has to match the marker in the template exactly; otherwise the page would show the marker and
// the retry button would navigate to it.
constexpr std::string_view kPlaceholder = "__TARGET__";

// Replaces in place and resumes the search after the inserted text, so a replacement that contains
// `from` is not replaced again: in "a&b" the "&" at 1 becomes "&amp;" and the search goes on at 6.
// `from` must not be empty, since an empty match is found at every step and the loop would not
// end.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

}  // namespace

std::string escape_html(std::string_view text) {
  std::string out(text);
  // The ampersand goes first because the later replacements insert ampersands of their own: done
  // last, it would turn "<" into "&amp;lt;".
  replace_all(out, "&", "&amp;");
  replace_all(out, "<", "&lt;");
  replace_all(out, ">", "&gt;");
  replace_all(out, "\"", "&quot;");
  return out;
}

std::string offline_page(std::string_view target) {
  std::string page(kTemplate);
  // Escaping keeps markup in the address from becoming part of the page. The script reads the
  // address through textContent, where the entities are decoded again, so the retry button gets
  // the characters of the original address.
  replace_all(page, kPlaceholder, escape_html(target));
  return page;
}

std::optional<std::string> probe_address(std::string_view url) {
  // The absolute-URI grammar has no fragment, so an address with a "#..." part does not parse here
  // and gives no probe address.
  auto u = boost::urls::parse_absolute_uri(url);
  if (!u || !u->has_authority() || u->encoded_host().empty()) return std::nullopt;
  const bool http = u->scheme_id() == boost::urls::scheme::http;
  if (!http && u->scheme_id() != boost::urls::scheme::https) return std::nullopt;
  std::string port = u->has_port() && !u->port().empty() ? std::string(u->port()) : (http ? "80" : "443");
  return std::string(u->encoded_host()) + ":" + port;
}

}  // namespace corvella::app
