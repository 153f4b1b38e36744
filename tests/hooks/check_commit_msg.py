#!/usr/bin/env python3
"""Installs the hooks with scripts/install-hooks.sh into a scratch repository and runs
scripts/git-hooks/commit-msg there through real commits: the messages it must refuse are refused,
the others (and merges) committed."""
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()

BODY = "Say why the change is made.\n"
CASES = [
    # (message, committed?)
    ("Short subject\n\n" + BODY, True),
    ("x" * 72 + "\n\n" + BODY, True),
    ("x" * 73 + "\n\n" + BODY, False),
    ("é" * 72 + "\n\n" + BODY, True),  # characters, not bytes
    ("Subject only\n", False),
    ("Subject\n\n\n  \n", False),
    ("Subject\nbody glued to it\n", False),
    ("\n\nSubject after blank lines\n\n" + BODY, True),
    ("Subject\n\n# only a comment\n", False),
    ("Subject\n\n" + BODY + "# ------------------------ >8 ------------------------\n" + "x" * 99 + "\n", True),
    ("Merge branch 'side' with a subject far longer than seventy-two characters allows\n", True),
]


def git(repo, *args, check=True, **kw):
    env = dict(os.environ, GIT_AUTHOR_NAME="t", GIT_AUTHOR_EMAIL="t@t", GIT_COMMITTER_NAME="t",
               GIT_COMMITTER_EMAIL="t@t")
    return subprocess.run(["git", "-C", str(repo), *args], check=check, env=env, capture_output=True, text=True, **kw)


failures = []
with tempfile.TemporaryDirectory() as tmp:
    repo = pathlib.Path(tmp) / "repo"
    git(tmp, "init", "-q", "-b", "main", str(repo))
    shutil.copytree(root / "scripts" / "git-hooks", repo / "scripts" / "git-hooks")
    shutil.copy(root / "scripts" / "install-hooks.sh", repo / "scripts" / "install-hooks.sh")
    subprocess.run([str(repo / "scripts" / "install-hooks.sh")], check=True)
    for i, (message, expected) in enumerate(CASES):
        (repo / "f").write_text(str(i))
        git(repo, "add", "f")
        done = git(repo, "commit", "-q", "--cleanup=strip", "-F", "-", input=message, check=False).returncode == 0
        if done != expected:
            failures.append(f"{message!r}: {'committed' if done else 'refused'}")
        if not done:
            git(repo, "reset", "-q", "--hard")

    # A merge passes whatever its message.
    git(repo, "checkout", "-q", "-b", "side")
    (repo / "g").write_text("side")
    git(repo, "add", "g")
    git(repo, "commit", "-q", "--no-verify", "-m", "side")
    git(repo, "checkout", "-q", "main")
    merged = git(repo, "merge", "-q", "--no-ff", "-m", "Take side", "side", check=False)
    if merged.returncode != 0:
        failures.append(f"a merge was refused: {merged.stderr.strip()}")

if failures:
    sys.exit("\n".join(failures))
print(f"commit-msg: {len(CASES)} messages and a merge as expected")
