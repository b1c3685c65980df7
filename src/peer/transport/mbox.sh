#!/bin/sh
# The mailbox of linked Corvella PCs on a shared SSH server. The host runs
#   sh ~/.corvella/mbox.sh host <link> <verb> [arguments]
# with its own login; a link's key runs it as its forced command
#   sh ~/.corvella/mbox.sh guest|invite <link>
# and hands over only the words it asked for, in SSH_ORIGINAL_COMMAND.
# Every verb answers one line: "OK ...", "V 1", or "E " and a reason.
set -u
umask 077
LC_ALL=C
export LC_ALL

VERSION=1
MAX_LETTER=75497472
MAX_LINK_KB=102400
root="$HOME/.corvella"
mailroot="$root/mailbox"
keys="$HOME/.ssh/authorized_keys"
auth_lock="$root/auth.lock"

say() {
  printf '%s\n' "$1"
}

fail() {
  say "E $1"
  exit 1
}

nap() {
  sleep 0.1 2>/dev/null || sleep 1
}

# The decimal number a file holds; 0 when it is missing or holds anything else.
number_in() {
  n=$(cat "$1" 2>/dev/null) || n=0
  case $n in
    '' | *[!0-9]*) n=0 ;;
  esac
  # Leading zeros would make shell arithmetic read the number as octal.
  n=${n#"${n%%[!0]*}"}
  say "${n:-0}"
}

# Creating a folder is the one atomic test-and-set every shell has. A run
# killed while it held the lock cannot keep it: after $2 failed tries the
# folder is taken away.
take_dir_lock() {
  tries=0
  until mkdir "$1" 2>/dev/null; do
    # The link removed meanwhile: no lock will ever be made there.
    [ -d "${1%/*}" ] || fail 'no such link'
    tries=$((tries + 1))
    if [ "$tries" -gt "$2" ]; then
      rmdir "$1" 2>/dev/null
      tries=0
    fi
    nap
  done
}

take_auth_lock() {
  mkdir -p "$root" 2>/dev/null || fail 'cannot make ~/.corvella'
  take_dir_lock "$auth_lock" 100
  trap 'rmdir "$auth_lock" 2>/dev/null' EXIT
  trap 'exit 1' HUP INT TERM
}

release_auth_lock() {
  rmdir "$auth_lock" 2>/dev/null
  trap - EXIT HUP INT TERM
}

# Takes every line of link $1 out of authorized_keys. A copy that could not
# be read whole is never moved over the file: a cut file would lock the
# person out of their own server.
strip_link_keys() {
  [ -e "$keys" ] || return 0
  copy="$keys.kx$$"
  grep -v -e " corvella-peer-$1\$" "$keys" >"$copy"
  # 1 only says that no line was left.
  if [ "$?" -gt 1 ]; then
    rm -f "$copy"
    return 1
  fi
  if ! chmod 600 "$copy" || ! mv -f "$copy" "$keys"; then
    rm -f "$copy"
    return 1
  fi
}

# Invites that nobody joined within an hour of their end: their key lines
# and folders go, so a forgotten invite does not keep a way in.
sweep() {
  [ -d "$mailroot" ] || return 0
  take_auth_lock
  for dir in "$mailroot"/*/; do
    [ -d "$dir" ] || continue
    dir=${dir%/}
    [ -e "$dir/guest" ] && continue
    other=${dir##*/}
    case $other in
      '' | *[!A-Za-z0-9-]*) continue ;;
    esac
    ends=$(number_in "$dir/invite.until")
    if [ $((ends + 3600)) -lt "$now" ]; then
      strip_link_keys "$other" && rm -rf "$dir"
    fi
  done
  release_auth_lock
}

check_box() {
  box=$1
  case $box in
    h | g) ;;
    *) fail 'bad box' ;;
  esac
  case "$mode/$verb/$box" in
    host/put/g | host/watch/h | host/ack/h) ;;
    guest/put/h | guest/watch/g | guest/ack/g) ;;
    invite/put/h | invite/watch/g | invite/ack/g) ;;
    *) fail 'not allowed' ;;
  esac
  box_dir="$link_dir/$box"
  [ -d "$box_dir" ] || fail 'no such link'
}

do_put() {
  check_box "${1-}"
  # Each program started adds to the time of every letter: the number is
  # cut out of du's line by the shell.
  used=$(du -sk "$link_dir" 2>/dev/null)
  used=${used%%[!0-9]*}
  case $used in
    '' | *[!0-9]*) used=0 ;;
  esac
  [ "$used" -lt "$MAX_LINK_KB" ] || fail 'mailbox full'
  # An invite carries one letter; the mark comes first, so a put that fails
  # later has still used it.
  if [ "$mode" = invite ]; then
    mkdir "$link_dir/joined" 2>/dev/null || fail 'invite already used'
  fi
  take_dir_lock "$link_dir/$box.lock" 50
  n=$(($(number_in "$link_dir/$box.seq") + 1))
  if ! say "$n" >"$link_dir/$box.seq"; then
    rmdir "$link_dir/$box.lock"
    fail 'write failed'
  fi
  rmdir "$link_dir/$box.lock"
  name=$(printf '%012d' "$n")
  tmp="$box_dir/.$name.tmp"
  # One byte more than a letter may hold tells a letter too large from one
  # that fits; a sender that keeps going cannot fill the disk.
  if ! head -c $((MAX_LETTER + 1)) >"$tmp"; then
    rm -f "$tmp"
    fail 'write failed'
  fi
  size=$(wc -c <"$tmp")
  # Some wc put blanks before the number.
  size=${size##*[!0-9]}
  if [ "$size" -gt "$MAX_LETTER" ]; then
    rm -f "$tmp"
    fail 'letter too large'
  fi
  # The rename is atomic, so a watch never sees half a letter.
  if ! mv -f "$tmp" "$box_dir/$name.l"; then
    rm -f "$tmp"
    fail 'write failed'
  fi
  say "OK $name"
}

do_ack() {
  check_box "${1-}"
  shift
  for name in "$@"; do
    case $name in
      '' | *[!0-9]*) continue ;;
    esac
    rm -f "$box_dir/$name.l"
  done
  say OK
}

# Sets `name` to the number of letter file $1 and succeeds when $1 is a
# letter of the box, numbered after $2.
letter_after() {
  name=${1##*/}
  name=${name%.l}
  case $name in
    '' | *[!0-9]*) return 1 ;;
  esac
  [ "$name" -gt "$2" ]
}

# Whether the box holds a letter numbered after $1.
box_has_letter_after() {
  for file in "$box_dir"/*.l; do
    letter_after "$file" "$1" && return 0
  done
  return 1
}

# Reads what a starting inotifywait says. A letter put between the last
# scan and the moment its watch was set up gave its notice to nobody; once
# the watch stands, such a letter ends the wait with a notice of our own, a
# dot file made and removed at once (never read as a letter). Fails when
# the watch never stood: inotifywait could not start one (no inotify
# instance or watch left for this user), so it ended without waiting.
wake_if_missed() {
  stood=1
  while IFS= read -r notice; do
    [ "$notice" = 'Watches established.' ] || continue
    stood=0
    if box_has_letter_after "$last"; then
      { : >"$box_dir/.wake.$$" && rm -f "$box_dir/.wake.$$"; } 2>/dev/null
    fi
  done
  return "$stood"
}

do_watch() {
  check_box "${1-}"
  find "$box_dir" -type f -name '*.l' -mtime +7 -exec rm -f {} \; 2>/dev/null
  if command -v inotifywait >/dev/null 2>&1; then
    notify=1
  else
    notify=0
  fi
  last=000000000000
  beat=0
  # A client that has gone makes a write fail; the watch then ends quietly.
  say "V $VERSION" || exit 0
  while :; do
    sent=0
    for file in "$box_dir"/*.l; do
      letter_after "$file" "$last" || continue
      # Acknowledged since the scan began: nothing to send.
      { command exec 3<"$file"; } 2>/dev/null || continue
      { printf 'L %s ' "$name" && tr -d '\n' <&3 && printf '\n'; } || exit 0
      exec 3<&-
      last=$name
      sent=1
    done
    if [ ! -d "$box_dir" ]; then
      say 'E link removed'
      exit 0
    fi
    [ "$sent" = 1 ] && continue
    # A put's temporary file is no letter yet: waking for it would only
    # start a new watch just as its letter lands. A wait that could not be
    # set up returns at once, so that round polls like a server without
    # inotifywait; looping straight back would spin at full speed.
    if [ "$notify" = 1 ] &&
      inotifywait -t 15 -e create -e moved_to --exclude '\.tmp$' "$box_dir" 2>&1 >/dev/null | wake_if_missed; then
      beat=15
    else
      sleep 1
      beat=$((beat + 1))
    fi
    if [ "$beat" -ge 15 ]; then
      say H || exit 0
      beat=0
    fi
  done
}

do_init() {
  [ "$mode" = host ] || fail 'not allowed'
  now=$(date +%s)
  sweep
  mkdir -p "$link_dir/h" "$link_dir/g" 2>/dev/null || fail "cannot make $link_dir"
  say "${1:-0}" >"$link_dir/invite.until" || fail "cannot make $link_dir"
  say OK
}

do_authorize() {
  [ "$mode" = host ] || fail 'not allowed'
  as=${1-}
  key_type=${2-}
  key=${3-}
  case $as in
    invite | guest) ;;
    *) fail 'bad mode' ;;
  esac
  [ "$key_type" = ssh-ed25519 ] || fail 'bad key type'
  case $key in
    '' | *[!A-Za-z0-9+/=]*) fail 'bad key' ;;
  esac
  mkdir -p "$HOME/.ssh" 2>/dev/null && chmod 700 "$HOME/.ssh"
  take_auth_lock
  # The link's earlier line (the invite's) is replaced, never joined.
  strip_link_keys "$link" || fail 'cannot read authorized_keys'
  # A hand-edited file may end without a newline; the new line must not be
  # glued onto the person's own key.
  if [ -s "$keys" ] && [ -n "$(tail -c 1 "$keys")" ]; then
    printf '\n' >>"$keys" || fail 'cannot write authorized_keys'
  fi
  # The forced command is read by the account's shell: its words go quoted,
  # although both passed their checks above.
  printf 'restrict,command="sh ~/.corvella/mbox.sh '"'%s' '%s'"'" %s %s corvella-peer-%s\n' \
    "$as" "$link" "$key_type" "$key" "$link" >>"$keys" || fail 'cannot write authorized_keys'
  chmod 600 "$keys"
  release_auth_lock
  if [ "$as" = guest ]; then
    : >"$link_dir/guest" 2>/dev/null
    rm -f "$link_dir/invite.until"
  fi
  say OK
}

# The folder goes only once the key lines are out, so a failed remove can
# be tried again. A letter put while the folder goes (a put checked the box
# just before) leaves the folder behind half emptied: the remove is done only
# once the folder is gone, and otherwise fails, to be tried again later.
do_remove() {
  take_auth_lock
  strip_link_keys "$link" || fail 'cannot read authorized_keys'
  release_auth_lock
  for _ in 1 2 3 4 5; do
    rm -rf "$link_dir" 2>/dev/null
    [ -e "$link_dir" ] || {
      say OK
      return
    }
    nap
  done
  fail 'cannot remove the link folder'
}

mode=${1-}
link=${2-}
case $link in
  '' | *[!A-Za-z0-9-]*) fail 'bad link' ;;
esac
if [ "$mode" = host ]; then
  shift 2
else
  # The words of a link's key are split without globbing: a '*' stays a '*'.
  set -f
  # shellcheck disable=SC2086
  set -- ${SSH_ORIGINAL_COMMAND-}
  set +f
fi
verb=${1-}
[ "$#" -gt 0 ] && shift
link_dir="$mailroot/$link"

case $mode in
  host | guest) ;;
  invite)
    [ -e "$link_dir/guest" ] && fail 'invite already used'
    # An hour of grace, so that a join answered late still lands.
    ends=$(number_in "$link_dir/invite.until")
    now=$(date +%s)
    [ "$now" -gt $((ends + 3600)) ] && fail 'invite expired'
    ;;
  *) fail 'bad mode' ;;
esac

case $verb in
  version) say "V $VERSION" ;;
  put) do_put "$@" ;;
  ack) do_ack "$@" ;;
  watch) do_watch "$@" ;;
  init) do_init "$@" ;;
  authorize) do_authorize "$@" ;;
  remove)
    [ "$mode" = host ] || fail 'not allowed'
    do_remove
    ;;
  leave)
    [ "$mode" = guest ] || fail 'not allowed'
    do_remove
    ;;
  *) fail 'unknown verb' ;;
esac
