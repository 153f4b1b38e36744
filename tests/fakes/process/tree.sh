#!/bin/sh
# A tool that starts a process of its own and waits for it.
# Prints "ready", then writes "<own pid> <grandchild pid>" to the file named by $1 (atomically), waits.
sleep 1000 &
echo ready
echo "$$ $!" > "$1.tmp" && mv "$1.tmp" "$1"
wait
