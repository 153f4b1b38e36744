// What the test-host benches share: starting `tessary-headless` in a home of its own.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { join } from "node:path";

// Starts the host in a new home under `tmp` (named `prefix` and a suffix) and answers once it is
// ready: its port, token, pid and home, and stop(), which kills it and removes the home.
export function startHost(binary, tmp, prefix) {
  const home = mkdtempSync(join(tmp, prefix));
  const child = spawn(binary, ["--port", "0", "--test-hooks"], {
    env: { ...process.env, HOME: home, XDG_DATA_HOME: join(home, "data"), XDG_CACHE_HOME: join(home, "cache"),
      XDG_CONFIG_HOME: join(home, "config"), LANGUAGE: "en" },
    stdio: ["ignore", "pipe", "ignore"],
  });
  return new Promise((resolve, reject) => {
    let out = "";
    child.on("exit", (code) => reject(new Error(`the host ended (${code})`)));
    child.stdout.on("data", (d) => {
      out += d;
      const m = out.match(/TESSARY_HTTP port=(\d+) token=(\w+)/);
      if (m) {
        child.removeAllListeners("exit");
        resolve({
          port: Number(m[1]), token: m[2], pid: child.pid, home,
          stop() {
            child.kill("SIGKILL");
            rmSync(home, { recursive: true, force: true });
          },
        });
      }
    });
  });
}
