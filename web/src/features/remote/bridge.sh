#!/usr/bin/env bash
# corvella remote bridge: the coordination verbs for agents on this server.
# corvella-bridge-version: 7
#
# Each request is written as an escape into this pane's own terminal; the
# Corvella window runs it as the pane and leaves the answer in
# ~/.corvella/reply-<id> over the pane's own connection. No port, daemon or
# credential lives on this server.
set -u

cv_dir="$HOME/.corvella"
cv_out=""
cv_id=""
cv_reply=""

cv_usage() {
  cat >&2 <<'USAGE'
corvella — coordinate agents across Corvella panes (remote pane)

USAGE:
  corvella list
  corvella servers
  corvella read   <pane> [--tail N | --new] [--grep REGEX] [--raw]
  corvella prompt <pane> <text...> | --file F | -   [--when now|ready|done]
                  [--force] [--wait-start [SECS]]
  corvella result <pane> [--since-prompt]   (its last answer, as plain text)
  corvella ask    <pane> <text...> | --file F | -  [--timeout SECS]
                  (prompt, wait, and print its answer — one call)
  corvella wait   <pane> [--state ready|working|waiting|done|idle] [--timeout SECS]
  corvella spawn  --agent claude [--branch B] [--cwd DIR] [--task "..."]
                  [--name N] [--no-wait] [--remote SERVER|local]
  corvella broadcast <text...> [--to NAME-REGEX]
  corvella close  <pane>
  corvella send   <pane> <path>... [--to DIR]   (this machine → pane's)
  corvella fetch  <pane> <path>... [--to DIR]   (pane's machine → this one)
  corvella notify <text...>
  corvella link   <lead> <helper>     (chief only: tie two tabs as lead and helper)
  corvella projects | open-project <name>   (chief only: saved projects)
  corvella app [help <tool> | <tool> [JSON | --file F]]   (chief only: everything the app can do)
  corvella spawn  ... --under <lead>  (chief only: the helper is that lead's)
  corvella update [--check] [--force]   (the Corvella app: install its update, restart)
  corvella whoami | ping

prompt takes its text as words, from a file (--file F) or from stdin (-) —
use a file for anything long or many-line. From a remote pane a request is at
most 64 KB on the wire, about 45 KB of prompt. It prints how far the prompt
got: queued (typed when the pane's current turn ends, with --when done),
submitted (typed and Enter sent), or, with --wait-start, started (the pane was
seen working on it; 60s unless SECS is given — if it is not seen, exit 1, and
do not resend).

read prints what the pane shows, as plain text — the lines on its screen (and
above it), the last 60 or --tail N. --new prints only the lines that appeared
since your own last --new read of it (the first call sets the mark). --raw
gives the output stream instead (escapes stripped; --tail in bytes).

result prints the helper's last answer as the agent wrote it — from its
conversation log, not its screen. --since-prompt: the answer to the last
prompt you sent it. If it is still working, the first line says so and what
follows is the answer so far.

wait states: ready = at its prompt, taking input; working = busy with a turn;
waiting = asking a person something (a permission, a choice); done = the turn
your last prompt started has ended (the default); idle = no agent in the pane,
just a shell. A wait that runs out exits 1 with the pane's state and the last
lines on its screen — run it again to keep waiting. Every other command gives
up after 30s without an answer, and says what to check.

<pane> is a name from `list`, or its id — the 8 characters `list` prints, or
any start of the id from 6 on (use the id when two panes share a name).

Same verbs as the local CLI. Requests travel over this terminal, so they
only work in a pane that Corvella is showing.

spawn opens the helper on this same host, in this same folder, unless you say
otherwise. --remote puts it on another machine: pass a saved server's name (or
id), or "local" for the computer running Corvella — so a lead on a server can
open a helper back on your own desktop (make a page, open a browser, …).

send/fetch move files between linked panes, even on different machines —
results, logs, screenshots, build output. Code still goes through git.
Folders keep their structure. Without --to, files land in
~/.corvella/inbox/<sender>/ on the receiving machine; a relative --to is the
receiving pane's folder. Nothing is overwritten — a clash is saved as
"name (2).ext". The person is asked first, and the output lists where every
file landed.

update installs the Corvella app's own pending official update (the signed one
Settings would install) on the computer running Corvella, and restarts it —
every tab in it restarts too, this pane's included. The person approves
it first. It is refused while another pane is mid-turn, naming them, unless
--force. --check only prints the running and available versions.
USAGE
}

cv_fail() { # code message
  printf 'corvella: %s\n' "$2" >&2
  exit "$1"
}

cv_writable() { { : >>"$1"; } 2>/dev/null; }

# The device a terminal number of /proc/<pid>/stat names: a
# pseudo-terminal or a virtual console, else nothing.
cv_tty_path() { # number
  local major=$((($1 >> 8) & 0xfff)) minor=$((($1 & 0xff) | (($1 >> 12) & 0xfff00)))
  cv_tp=""
  if [ "$major" -ge 136 ] && [ "$major" -le 143 ]; then
    cv_tp=/dev/pts/$(((major - 136) * 256 + minor))
  elif [ "$major" = 4 ] && [ "$minor" -ge 1 ] && [ "$minor" -le 63 ]; then
    cv_tp=/dev/tty$minor
  fi
}

# The parent and the controlling terminal's number of a process, read from
# /proc/<pid>/stat (the name in brackets may hold spaces and brackets).
cv_stat() { # pid
  local line rest
  cv_sp=""
  cv_st=0
  { IFS= read -r line; } <"/proc/$1/stat" 2>/dev/null || return 1
  rest=${line##*) }
  rest=${rest#* }
  cv_sp=${rest%% *}
  rest=${rest#* }
  rest=${rest#* }
  rest=${rest#* }
  cv_st=${rest%% *}
  case $cv_sp$cv_st in '' | *[!0-9]*) return 1 ;; esac
}

# An agent runs its commands detached (no controlling terminal, stdin on
# /dev/null), yet an ancestor still has the pane's pseudo-terminal. Its
# number in /proc costs no process; an ancestor that only holds the
# terminal open, with none of its own, is found by its descriptors.
cv_find_out() {
  if [ -n "${CORVELLA_BRIDGE_OUT:-}" ]; then
    cv_out=$CORVELLA_BRIDGE_OUT
    return 0
  fi
  if cv_writable /dev/tty; then
    cv_out=/dev/tty
    return 0
  fi
  local pid=$$ step=0 fd target
  cv_stat "$pid" || return 1
  while [ "$step" -lt 8 ] && [ "$cv_sp" -gt 1 ]; do
    step=$((step + 1))
    pid=$cv_sp
    cv_stat "$pid" || break
    cv_tty_path "$cv_st"
    if [ -n "$cv_tp" ] && cv_writable "$cv_tp"; then
      cv_out=$cv_tp
      return 0
    fi
  done
  pid=$$
  step=0
  while [ "$step" -lt 8 ] && cv_stat "$pid" && [ "$cv_sp" -gt 1 ]; do
    step=$((step + 1))
    pid=$cv_sp
    for fd in 0 1 2; do
      target=$(readlink "/proc/$pid/fd/$fd" 2>/dev/null) || continue
      case $target in
        /dev/pts/* | /dev/tty[0-9]*)
          if cv_writable "$target"; then
            cv_out=$target
            return 0
          fi
          ;;
      esac
    done
  done
  return 1
}

# A JSON string: backslash, quote, line feed, carriage return and tab
# escaped, other control characters dropped.
cv_q() {
  local s=$1 bs=$'\\' dq='"'
  s=${s//"$bs"/"$bs$bs"}
  s=${s//"$dq"/"$bs$dq"}
  s=${s//$'\n'/"${bs}n"}
  s=${s//$'\r'/"${bs}r"}
  s=${s//$'\t'/"${bs}t"}
  case $s in
    *[$'\001'-$'\037']*) s=$(printf '%s' "$s" | LC_ALL=C tr -d '\001-\010\013\014\016-\037') ;;
  esac
  cv_qv="\"$s\""
}

cv_bool() { if cv_has "$@"; then cv_bv=true; else cv_bv=false; fi; }

cv_has() { # word words...
  local w=$1 a
  shift
  for a in "$@"; do [ "$a" = "$w" ] && return 0; done
  return 1
}

# The word after the first occurrence of the option, else the default.
cv_opt() { # option default words...
  local w=$1
  cv_ov=$2
  shift 2
  while [ $# -gt 0 ]; do
    if [ "$1" = "$w" ]; then
      [ $# -ge 2 ] && cv_ov=$2
      return 0
    fi
    shift
  done
}

cv_digits() { case ${1:-x} in *[!0-9]*) return 1 ;; *) return 0 ;; esac; }

# A run of digits as a JSON number (leading zeros dropped).
cv_num() {
  local v=${1#"${1%%[!0]*}"}
  cv_nv=${v:-0}
}

# The words from position $1 on that are not options or option values.
cv_free() { # start words...
  local start=$1 i=0 skip=0 a
  shift
  cv_fv=""
  local first=1
  for a in "$@"; do
    i=$((i + 1))
    [ "$i" -lt "$start" ] && continue
    if [ "$skip" = 1 ]; then
      skip=0
      continue
    fi
    case $a in
      --when | --tail | --state | --timeout | --agent | --cwd | --task | --name | --grep | --to | --file)
        skip=1
        continue
        ;;
      --force | --no-wait) continue ;;
    esac
    if [ "$first" = 1 ]; then
      cv_fv=$a
      first=0
    else
      cv_fv="$cv_fv $a"
    fi
  done
}

# Prompt and ask text: words from the second on, --file F, or "-" for stdin.
cv_text() { # verb words...
  local verb=$1 what="the text" file
  shift
  [ "$verb" = ask ] && what="the task"
  cv_free 2 "$@"
  if cv_has --file "$@"; then
    [ -n "$cv_fv" ] && cv_fail 2 "give $what as words or with --file, not both"
    cv_opt --file "" "$@"
    file=$cv_ov
    if [ "$file" = "-" ]; then
      cv_tv=$(cat)
    elif [ -n "$file" ] && [ -r "$file" ] && [ ! -d "$file" ]; then
      cv_tv=$(cat -- "$file")
    else
      cv_fail 2 "cannot read $file"
    fi
  elif [ "$cv_fv" = "-" ]; then
    cv_tv=$(cat)
  else
    cv_tv=$cv_fv
  fi
  if [ "$verb" = ask ]; then
    [ -n "$cv_tv" ] || cv_fail 2 "ask needs the task"
  else
    [ -n "$cv_tv" ] || cv_fail 2 "prompt needs text"
  fi
}

# --timeout in seconds (the default when it is not a run of digits), added
# to the request in milliseconds; the seconds are left in cv_nv.
cv_timeout() { # default words...
  local def=$1
  shift
  cv_opt --timeout "" "$@"
  if cv_digits "$cv_ov"; then cv_num "$cv_ov"; else cv_nv=$def; fi
  cv_req="$cv_req,\"timeoutMs\":$((cv_nv * 1000))"
}

cv_abs() { case $1 in /*) cv_av=$1 ;; *) cv_av="$PWD/$1" ;; esac; }

cv_build() { # verb words...
  local verb=$1
  shift
  cv_q "$verb"
  cv_req="{\"op\":$cv_qv"
  cv_budget=30
  case $verb in
    list | servers | ping | whoami | projects) ;;
    read)
      [ $# -ge 1 ] || cv_fail 2 "read needs a <pane>"
      cv_q "$1"
      cv_req="$cv_req,\"target\":$cv_qv"
      cv_opt --tail "" "$@"
      if cv_digits "$cv_ov"; then
        cv_num "$cv_ov"
      elif cv_has --raw "$@"; then
        cv_nv=4000
      else
        cv_nv=60
      fi
      cv_req="$cv_req,\"tail\":$cv_nv"
      cv_bool --new "$@"
      cv_req="$cv_req,\"new\":$cv_bv"
      cv_bool --raw "$@"
      cv_req="$cv_req,\"raw\":$cv_bv"
      cv_opt --grep "" "$@"
      cv_q "$cv_ov"
      cv_req="$cv_req,\"grep\":$cv_qv"
      ;;
    prompt)
      local ws=0 taken=0 a
      local rest=()
      while [ $# -gt 0 ]; do
        a=$1
        shift
        if [ "$taken" = 0 ] && [ "$a" = --wait-start ]; then
          taken=1
          ws=60
          if [ $# -gt 0 ] && cv_digits "$1"; then
            cv_num "$1"
            ws=$cv_nv
            shift
          fi
          continue
        fi
        rest+=("$a")
      done
      set -- ${rest[@]+"${rest[@]}"}
      [ $# -ge 1 ] || cv_fail 2 "prompt needs a <pane> and text"
      cv_text prompt "$@"
      cv_q "$1"
      cv_req="$cv_req,\"target\":$cv_qv"
      cv_q "$cv_tv"
      cv_req="$cv_req,\"text\":$cv_qv"
      cv_opt --when now "$@"
      local when=$cv_ov
      cv_q "$when"
      cv_req="$cv_req,\"when\":$cv_qv"
      cv_bool --force "$@"
      cv_req="$cv_req,\"force\":$cv_bv,\"waitStartMs\":$((ws * 1000))"
      if [ "$when" = ready ]; then cv_budget=200; fi
      cv_budget=$((cv_budget + ws))
      ;;
    ask)
      [ $# -ge 1 ] || cv_fail 2 "ask needs a <pane> and the task"
      cv_text ask "$@"
      cv_q "$1"
      cv_req="$cv_req,\"target\":$cv_qv"
      cv_q "$cv_tv"
      cv_req="$cv_req,\"text\":$cv_qv"
      cv_timeout 1800 "$@"
      cv_budget=$((cv_nv + 500))
      ;;
    result)
      [ $# -ge 1 ] || cv_fail 2 "result needs a <pane>"
      cv_q "$1"
      cv_bool --since-prompt "$@"
      cv_req="$cv_req,\"target\":$cv_qv,\"sincePrompt\":$cv_bv"
      ;;
    wait)
      [ $# -ge 1 ] || cv_fail 2 "wait needs a <pane>"
      cv_q "$1"
      cv_req="$cv_req,\"target\":$cv_qv"
      cv_opt --state "done" "$@"
      cv_q "$cv_ov"
      cv_req="$cv_req,\"state\":$cv_qv"
      cv_timeout 600 "$@"
      cv_budget=$((cv_nv + 15))
      ;;
    spawn)
      cv_opt --agent claude "$@"
      cv_q "$cv_ov"
      cv_req="$cv_req,\"agent\":$cv_qv"
      local key
      for key in branch cwd task remote name under; do
        cv_opt "--$key" "" "$@"
        cv_q "$cv_ov"
        cv_req="$cv_req,\"$key\":$cv_qv"
      done
      cv_bool --no-wait "$@"
      cv_req="$cv_req,\"noWait\":$cv_bv"
      cv_budget=200
      ;;
    close)
      [ $# -ge 1 ] || cv_fail 2 "close needs a <pane>"
      cv_q "$1"
      cv_req="$cv_req,\"target\":$cv_qv"
      ;;
    broadcast)
      cv_free 1 "$@"
      [ -n "$cv_fv" ] || cv_fail 2 "broadcast needs text"
      cv_q "$cv_fv"
      cv_req="$cv_req,\"text\":$cv_qv"
      cv_opt --to "" "$@"
      cv_q "$cv_ov"
      cv_req="$cv_req,\"to\":$cv_qv"
      ;;
    send | fetch)
      [ $# -ge 1 ] || cv_fail 2 "$verb needs a <pane> and a <path>"
      cv_q "$1"
      cv_req="$cv_req,\"target\":$cv_qv"
      local paths="" skip=0 a i=0
      for a in "$@"; do
        i=$((i + 1))
        [ "$i" -lt 2 ] && continue
        if [ "$skip" = 1 ]; then
          skip=0
          continue
        fi
        if [ "$a" = --to ]; then
          skip=1
          continue
        fi
        if [ "$verb" = send ]; then
          cv_abs "$a"
          a=$cv_av
        fi
        cv_q "$a"
        paths="${paths:+$paths,}$cv_qv"
      done
      [ -n "$paths" ] || cv_fail 2 "$verb needs at least one <path>"
      cv_opt --to "" "$@"
      local to=$cv_ov
      if [ "$verb" = fetch ] && [ -n "$to" ]; then
        cv_abs "$to"
        to=$cv_av
      fi
      cv_q "$to"
      cv_req="$cv_req,\"paths\":[$paths],\"to\":$cv_qv"
      cv_budget=1800
      ;;
    link)
      [ $# -ge 2 ] || cv_fail 2 "link needs a <lead> and a <helper>"
      cv_q "$1"
      cv_req="$cv_req,\"lead\":$cv_qv"
      cv_q "$2"
      cv_req="$cv_req,\"target\":$cv_qv"
      cv_budget=360
      ;;
    app)
      cv_budget=2160
      if [ $# -eq 0 ]; then
        cv_req="$cv_req,\"tool\":\"\""
      elif [ "$1" = help ]; then
        cv_q "${2:-}"
        cv_req="$cv_req,\"tool\":$cv_qv,\"describe\":true"
      else
        local tool=$1 args="{}"
        if cv_has --file "$@"; then
          cv_opt --file "" "$@"
          if [ -n "$cv_ov" ] && [ -r "$cv_ov" ] && [ ! -d "$cv_ov" ]; then
            args=$(cat -- "$cv_ov")
          else
            cv_fail 2 "cannot read $cv_ov"
          fi
        elif [ $# -ge 2 ]; then
          args=$2
        fi
        case $args in "{"*) ;; *) cv_fail 2 "app $tool: the arguments must be one JSON object" ;; esac
        cv_q "$tool"
        cv_req="$cv_req,\"tool\":$cv_qv,\"args\":$args"
      fi
      ;;
    open-project)
      cv_free 1 "$@"
      [ -n "$cv_fv" ] || cv_fail 2 "open-project needs a project name (see corvella projects)"
      cv_q "$cv_fv"
      cv_req="$cv_req,\"name\":$cv_qv"
      cv_budget=360
      ;;
    notify)
      cv_free 1 "$@"
      cv_q "$cv_fv"
      cv_req="$cv_req,\"text\":$cv_qv"
      ;;
    update)
      local a
      for a in "$@"; do
        case $a in
          --check | --force) ;;
          *) cv_fail 2 "update takes only --check or --force (not '$a')" ;;
        esac
      done
      cv_bool --check "$@"
      local check=$cv_bv
      cv_bool --force "$@"
      cv_req="$cv_req,\"check\":$check,\"force\":$cv_bv"
      if [ "$check" = true ]; then cv_budget=30; else cv_budget=330; fi
      ;;
    *)
      cv_usage
      exit 2
      ;;
  esac
  cv_req="$cv_req,\"budget\":$cv_budget,\"reply\":\"file\""
  if [ -n "${TMUX:-}" ]; then cv_req="$cv_req,\"tmux\":1"; fi
  cv_req="$cv_req}"
}

cv_now() { cv_t=${EPOCHSECONDS:-$(date +%s)}; }

# Base64 of $1 into cv_b64_out, without starting a process: a request is
# written on every call, and each process a busy server starts costs more
# than this loop over a short text. Long requests go through base64(1).
cv_b64_out=""
cv_b64() {
  local LC_ALL=C
  local s=$1 out="" i n a b c t='ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/'
  n=${#s}
  for ((i = 0; i < n; i += 3)); do
    printf -v a '%d' "'${s:i:1}"
    a=$((a & 255))
    if ((i + 1 < n)); then
      printf -v b '%d' "'${s:i+1:1}"
      b=$((b & 255))
    else
      b=0
    fi
    if ((i + 2 < n)); then
      printf -v c '%d' "'${s:i+2:1}"
      c=$((c & 255))
    else
      c=0
    fi
    out+=${t:a >> 2:1}${t:(a & 3) << 4 | b >> 4:1}
    if ((i + 1 < n)); then out+=${t:(b & 15) << 2 | c >> 6:1}; else out+='='; fi
    if ((i + 2 < n)); then out+=${t:c & 63:1}; else out+='='; fi
  done
  cv_b64_out=$out
}

# shellcheck disable=SC2317 # run by the EXIT trap
cv_cleanup() {
  if [ -n "$cv_big" ]; then rm -f "$cv_big"; fi
  # The answer is removed behind the caller's back: its call ends without
  # waiting for rm to start.
  if [ -n "$cv_reply" ]; then rm -f "$cv_reply" >/dev/null 2>&1 & fi
}

# The escape goes out in one write, which the terminal never interleaves
# with another's: two requests from one pane at once stay whole without a
# lock. The shell's own output buffer holds a short one (a terminal's is
# 1 KB); a longer one is copied as one block from a file.
cv_big=""
cv_send() { # escape
  if [ "${#1}" -le 1024 ]; then
    printf '%s' "$1" >>"$cv_out" 2>/dev/null
    return 0
  fi
  cv_big="$cv_dir/.request-$cv_id"
  printf '%s' "$1" >"$cv_big" || cv_fail 1 "cannot write $cv_big"
  dd if="$cv_big" bs="${#1}" count=1 2>/dev/null >>"$cv_out"
  rm -f "$cv_big"
  cv_big=""
}

# A tenth of a second, without starting a process where the shell can wait
# on a pipe of its own that nobody writes to.
cv_pause_fd=""
cv_pause() {
  if [ -z "$cv_pause_fd" ]; then
    cv_pause_fd=-
    local pipe="$cv_dir/.pause"
    if [ "${BASH_VERSINFO[0]}" -ge 4 ]; then
      [ -p "$pipe" ] || mkfifo -m 600 "$pipe" 2>/dev/null
      if [ -p "$pipe" ] && exec 8<>"$pipe"; then cv_pause_fd=8; fi
    fi 2>/dev/null
  fi
  if [ "$cv_pause_fd" = 8 ]; then
    read -r -t 0.1 -u 8 _ || :
  else
    sleep 0.1
  fi
}

cv_main() {
  cv_find_out || cv_fail 1 "can't reach this pane's terminal (is this a Corvella pane?)."
  if [ $# -eq 0 ]; then
    cv_usage
    exit 2
  fi
  case $1 in _adopt | _agentdiag)
    cv_usage
    exit 2
    ;;
  esac
  cv_build "$@"

  cv_now
  local id="r$$${RANDOM}${cv_t}" payload size
  if [ "${#cv_req}" -le 8192 ]; then
    cv_b64 "$cv_req"
    payload=$cv_b64_out
  else
    payload=$(printf '%s' "$cv_req" | base64 | tr -d '\n')
  fi
  size=$((7 + ${#id} + 1 + ${#payload}))
  if [ "$size" -gt 65536 ]; then
    local kb=$((size / 1024))
    case $1 in
      prompt | ask) cv_fail 2 "prompt too large for a remote pane ($kb KB of request, the limit is 64 KB) — put the details in a file the helper can read (corvella send) and prompt with its path" ;;
      send | fetch) cv_fail 2 "too many paths ($kb KB of request, the limit is 64 KB) — send the folder instead of every file in it" ;;
      *) cv_fail 2 "request too large ($kb KB, the limit is 64 KB)" ;;
    esac
  fi

  [ -d "$cv_dir" ] || (umask 077 && mkdir -p "$cv_dir") 2>/dev/null
  trap cv_cleanup EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM HUP
  local seq=$'\e]9998;kx-req;'"$id;$payload"$'\a'
  if [ -n "${TMUX:-}" ]; then
    if [ "$(tmux show-options -gv allow-passthrough 2>/dev/null)" = off ]; then
      printf '%s\n%s\n' "corvella: tmux is set to block passthrough, so this pane cannot reach Corvella." \
        "  Turn it on once, in tmux:  tmux set -g allow-passthrough on" >&2
      exit 1
    fi
    seq=$'\ePtmux;\e'"${seq}"$'\e\\'
  fi
  cv_id=$id
  cv_send "$seq"

  # The answer cannot be there before the window has seen the request: the
  # first look is after the first pause.
  cv_reply="$cv_dir/reply-$id"
  local end=$((SECONDS + cv_budget))
  cv_pause
  while [ ! -f "$cv_reply" ]; do
    if [ "$SECONDS" -ge "$end" ]; then
      printf '%s\n' "corvella: Corvella did not answer within ${cv_budget}s." \
        "  Check that this pane is open in Corvella and its tab is connected (not a" \
        "  dropped SSH session), that coordination is on in Settings, and that no" \
        "  approval dialog is waiting for a click." >&2
      exit 1
    fi
    cv_pause
  done
  local status="" text
  {
    IFS= read -r status || true
    IFS= read -r -d '' text || true
    text=${text%"${text##*[!$'\n']}"}
  } <"$cv_reply"
  if [ "$status" = 1 ]; then
    if [ -n "$text" ]; then printf '%s\n' "$text"; fi
    exit 0
  fi
  printf 'corvella: %s\n' "${text:-failed}" >&2
  exit 1
}

cv_main "$@"
