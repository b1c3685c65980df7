# corvella setup check: what this host has of the agent programs, their
# helpers, the hooks and the remote bridge, as key=value lines.
PATH="$HOME/.local/bin:$HOME/.npm-global/bin:$HOME/.cargo/bin:$HOME/bin:$HOME/.claude/local:$HOME/.opencode/bin:/usr/local/bin:/opt/homebrew/bin:$PATH"
for d in "$HOME"/.nvm/versions/node/*/bin "$HOME"/.volta/bin; do
  if [ -d "$d" ]; then PATH="$d:$PATH"; fi
done
export PATH
t=""
if command -v timeout >/dev/null 2>&1; then t="timeout 15"; fi
echo "kx-setup=1"
echo "os=$(uname -s 2>/dev/null)"
echo "user=$(id -un 2>/dev/null)"
if [ -e /etc/synoinfo.conf ]; then echo "synology=1"; fi
for query in "claude --version" "codex --version" "gemini --version" "opencode --version" "git --version" "tmux -V" "node --version"; do
  # shellcheck disable=SC2086 # the words of the query
  set -- $query
  p=$(command -v "$1" 2>/dev/null)
  if [ -n "$p" ]; then
    echo "$1.path=$p"
    echo "$1.ver=$($t "$1" "$2" </dev/null 2>/dev/null | head -n 1)"
  fi
done
if command -v python3 >/dev/null 2>&1; then echo "python3=1"; fi
if command -v npm >/dev/null 2>&1; then echo "npm=1"; fi
if [ -s "$HOME/.claude/.credentials.json" ] || grep -qs '"oauthAccount"' "$HOME/.claude.json" || [ -n "${ANTHROPIC_API_KEY:-}" ]; then
  echo "claude.login=1"
else
  echo "claude.login=0"
fi
meta_version() {
  v=$(grep -o 'corvella-meta;[0-9][0-9]*' "$1" 2>/dev/null | head -n 1 | cut -d';' -f2)
  echo "${v:-1}"
}
h=0
if [ -e "$HOME/.corvella/agent-hook.sh" ]; then h=$(meta_version "$HOME/.corvella/agent-hook.sh"); fi
echo "hooks.script=$h"
if grep -qs '\.corvella/agent-hook' "$HOME/.claude/settings.json"; then echo "hooks.registered=1"; else echo "hooks.registered=0"; fi
if grep -qs 'agent-hook.* codex ||' "${CODEX_HOME:-$HOME/.codex}/hooks.json"; then echo "hooks.codex=1"; else echo "hooks.codex=0"; fi
if grep -qs 'agent-hook.* gemini ||' "${GEMINI_CLI_HOME:-$HOME}/.gemini/settings.json"; then echo "hooks.gemini=1"; else echo "hooks.gemini=0"; fi
o=0
plugin="${XDG_CONFIG_HOME:-$HOME/.config}/opencode/plugins/corvella.js"
if [ -e "$plugin" ]; then o=$(meta_version "$plugin"); fi
echo "hooks.opencode=$o"
if [ -e "$HOME/.corvella/corvella" ]; then echo "bridge.sum=$(tr -d '\r' <"$HOME/.corvella/corvella" | cksum)"; fi
echo "kx-end=1"
