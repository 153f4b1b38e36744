#!/bin/sh
# A tool that does what its arguments say, in order:
#   out:TEXT  a line on standard output      err:TEXT   a line on standard error
#   raw:FMT   printf FMT on standard output (escapes such as \r work)
#   sleep:S   sleep S seconds                awaitfile:F wait until file F exists
#   tree:F    start a grandchild that sleeps, write "<own pid> <grandchild pid>" to F
#   escape:F  the same with a grandchild that leaves the session (setsid) and keeps the output
#   detach:F  the same with a grandchild that leaves the session and closes its output
#   env:NAME  print "NAME=<value>" ("NAME unset" when unset)      pwd  print the folder
#   hang      sleep for a long time          exit:N     end with code N
#   lines:N:TEXT  TEXT on standard output, N times
#   stopguard  stop the tool's parent, its guard (SIGSTOP)
#   killwarden kill the guard's parent, the warden (SIGKILL), and wait until the guard has another
#              parent (a guard stopped before that is woken by the kernel: its group is orphaned)
#   steal:F    take the status sockets of the guards of its program and write made-up statuses
#              there (steal_status.py; what it managed goes to F)
# Other arguments are ignored.
for a in "$@"; do
  case "$a" in
    out:*) printf '%s\n' "${a#out:}" ;;
    err:*) printf '%s\n' "${a#err:}" >&2 ;;
    raw:*) printf "${a#raw:}" ;;
    sleep:*) sleep "${a#sleep:}" ;;
    awaitfile:*) while [ ! -e "${a#awaitfile:}" ]; do sleep 0.02; done ;;
    tree:*) sleep 1000 & echo "$$ $!" > "${a#tree:}.tmp" && mv "${a#tree:}.tmp" "${a#tree:}" ;;
    escape:*|detach:*)
      f="${a#*:}"
      if [ "${a%%:*}" = detach ]; then
        setsid sh -c 'echo $$ > "$1.g.tmp" && mv "$1.g.tmp" "$1.g"; exec sleep 1000 >/dev/null 2>&1' sh "$f" &
      else
        setsid sh -c 'echo $$ > "$1.g.tmp" && mv "$1.g.tmp" "$1.g"; exec sleep 1000' sh "$f" &
      fi
      while [ ! -e "$f.g" ]; do sleep 0.02; done
      echo "$$ $(cat "$f.g")" > "$f.tmp" && mv "$f.tmp" "$f" ;;
    env:*) n="${a#env:}"; eval "v=\${$n-__unset__}"; if [ "$v" = "__unset__" ]; then echo "$n unset"; else echo "$n=$v"; fi ;;
    pwd) pwd ;;
    lines:*) n="${a#lines:}"; n="${n%%:*}"; yes "${a#lines:*:}" | head -n "$n" ;;
    hang) sleep 1000 ;;
    stopguard) kill -STOP "$PPID" ;;
    killwarden)
      w="$(cut -d' ' -f4 "/proc/$PPID/stat")"; kill -KILL "$w"
      while [ "$(cut -d' ' -f4 "/proc/$PPID/stat")" = "$w" ]; do sleep 0.01; done ;;
    steal:*) python3 "$(dirname "$0")/steal_status.py" "$PPID" "${a#steal:}" ;;
    exit:*) exit "${a#exit:}" ;;
  esac
done
exit 0
