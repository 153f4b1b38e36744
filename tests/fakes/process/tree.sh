#!/bin/sh
# A tool that starts a process of its own and waits for it.
# Writes "<own pid> <grandchild pid>" to the file named by $1 (atomically), prints "ready", waits.
sleep 1000 &
echo "$$ $!" > "$1.tmp" && mv "$1.tmp" "$1"
echo ready
wait
