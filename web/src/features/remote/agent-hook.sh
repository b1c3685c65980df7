#!/bin/sh
# corvella agent hook: turns an agent's hook event into status markers in
# its pane's terminal, so that Corvella knows exactly whether the agent is
# working, waiting for the person or done. Never fails, never prints: a
# broken hook must not block the agent.
# corvella-meta;7
exec 2>/dev/null
event=${1:-}
agent=${2:-claude}
case $agent in claude | codex | gemini) ;; *) agent=claude ;; esac
payload=$(cat)

has() { case $payload in *"$1"*) return 0 ;; *) return 1 ;; esac; }

state=""
case $agent in
  codex)
    case $event in
      UserPromptSubmit | PreToolUse | PostToolUse) state=working ;;
      PermissionRequest) state=waiting ;;
      Stop | Interrupt) state="done" ;;
    esac
    ;;
  gemini)
    case $event in
      BeforeAgent | BeforeTool | AfterTool) state=working ;;
      Notification) if has ToolPermission; then state=waiting; fi ;;
      AfterAgent) state="done" ;;
    esac
    ;;
  *)
    case $event in
      UserPromptSubmit | PostToolUse) state=working ;;
      PreToolUse) if has AskUserQuestion; then state=waiting; else state=working; fi ;;
      # An idle nudge is no question: it gives no state at all.
      Notification) if ! has idle_prompt && ! has 'waiting for your input'; then state=waiting; fi ;;
      Stop) state="done" ;;
    esac
    ;;
esac
[ -n "$state" ] || exit 0

# The first occurrence of each key: a tool's input later in the payload may
# carry its own session_id or cwd. No JSON reader is assumed on the host.
fields=$(printf '%s' "$payload" | tr '\n\r\t' '   ' | awk '
  function pick(key, cap, letters,   s, v) {
    if (!match(line, "\"" key "\"[ ]*:[ ]*\"[^\"]*\"")) return ""
    s = substr(line, RSTART, RLENGTH)
    sub("^\"" key "\"[ ]*:[ ]*\"", "", s)
    v = substr(s, 1, length(s) - 1)
    if (letters && v !~ /^[A-Za-z]*$/) return ""
    return substr(v, 1, cap)
  }
  { line = line $0 }
  END {
    print pick("session_id", 128, 0)
    print pick("cwd", 512, 0)
    print pick("permission_mode", 32, 1)
  }')
session=$(printf '%s\n' "$fields" | sed -n 1p)
folder=$(printf '%s\n' "$fields" | sed -n 2p)
mode=$(printf '%s\n' "$fields" | sed -n 3p)

writable() { (: >>"$1") 2>/dev/null; }

out=""
if [ -n "${CORVELLA_HOOK_OUT:-}" ]; then
  out=$CORVELLA_HOOK_OUT
elif writable /dev/tty; then
  out=/dev/tty
else
  # Agents run hooks without a controlling terminal; an ancestor holds it.
  pid=$PPID
  steps=0
  while [ "$steps" -lt 8 ] && [ "${pid:-0}" -gt 1 ] 2>/dev/null; do
    steps=$((steps + 1))
    t=$(ps -o tty= -p "$pid" | tr -d ' ')
    case $t in
      '' | '?' | '??' | '-') ;;
      /dev/*) out=$t ;;
      *) out="/dev/$t" ;;
    esac
    [ -n "$out" ] && break
    pid=$(ps -o ppid= -p "$pid" | tr -d ' ')
  done
  if [ -z "$out" ] || ! writable "$out"; then exit 0; fi
fi

esc=$(printf '\033')
bel=$(printf '\007')
meta="$esc]9999;corvella-meta;7;$mode;$agent$bel"
status="$esc]9999;corvella;$state;$session;$folder$bel"
if [ -n "${TMUX:-}" ]; then
  meta="${esc}Ptmux;$esc$meta$esc\\"
  status="${esc}Ptmux;$esc$status$esc\\"
fi
printf '%s%s' "$meta" "$status" >>"$out"
exit 0
