// The maker's download server on 127.0.0.1 for the self-update: the release manifest and the
// release archive, signed with a minisign key made at test time. The archive's body can be held
// before it starts and halfway, so the page's download states can be seen.
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { machine, tmpdir } from "node:os";
import { join } from "node:path";

export const MANIFEST_PATH = "/zorn/tsy/latest.json";
/** The per-user release archive of `version` for this machine. */
export const archiveName = (version) => `tessary-${version}-linux-${machine()}.tar.gz`;

/**
 * A per-user install of 3.2.0 under `prefix` for TESSARY_UPDATE_INSTALL_ROOT: a stand-in program
 * (never started: the archives offered here are refused before the switch).
 */
export function makeInstallTree(prefix) {
  const versions = join(prefix, "lib", "tessary");
  mkdirSync(join(versions, "3.2.0"), { recursive: true });
  writeFileSync(join(versions, "3.2.0", "tessary"), "#!/bin/sh\n", { mode: 0o755 });
  symlinkSync("3.2.0", join(versions, "current"));
  return versions;
}

/** A minisign key pair in a folder of its own; `pubkey` is the Base64 the updater is given. */
export function makeSigningKey() {
  const dir = mkdtempSync(join(tmpdir(), "tessary-minisign-"));
  const run = (args) => execFileSync("minisign", args, { stdio: ["ignore", "ignore", "pipe"] });
  run(["-G", "-W", "-p", join(dir, "key.pub"), "-s", join(dir, "key.sec")]);
  return {
    pubkey: readFileSync(join(dir, "key.pub")).toString("base64"),
    // the trusted comment names the release's archive, as release tooling signs it
    sign(body, version) {
      writeFileSync(join(dir, "data"), body);
      const comment = `timestamp:1735786800\tfile:${archiveName(version)}`;
      run(["-S", "-s", join(dir, "key.sec"), "-m", join(dir, "data"), "-x", join(dir, "data.minisig"), "-t", comment]);
      return readFileSync(join(dir, "data.minisig")).toString("base64");
    },
    remove: () => rmSync(dir, { recursive: true, force: true }),
  };
}

// The per-user archive, and the same for any other Linux copy of this machine (which is told to
// get it from the release page).
function manifest(version, signature) {
  const entry = { url: `https://github.com/Corvel/Tessary/releases/download/v${version}/${archiveName(version)}`, signature };
  return JSON.stringify({
    version,
    notes: "Fixes",
    pub_date: "2025-01-02T03:04:05Z",
    platforms: { [`linux-${machine()}-archive`]: entry, [`linux-${machine()}`]: entry },
  });
}

/**
 * Starts the server. `offer(version, body)` publishes a release whose archive is `body`;
 * `holdArchive()` makes the next archive answer wait after its head (`sendHalf()` lets half
 * of the body go in two pieces, `release()` the rest). `requests` lists the paths asked for.
 */
export async function startReleaseServer() {
  const key = makeSigningKey();
  const state = { manifest: null, archive: null, archivePath: null, gate: null, requests: [] };

  const server = createServer(async (req, res) => {
    const path = (req.url ?? "/").split("?")[0];
    state.requests.push(path);
    if (path === MANIFEST_PATH && state.manifest) {
      res.writeHead(200, { "Content-Type": "application/json" });
      res.end(state.manifest);
      return;
    }
    if (path === state.archivePath && state.archive) {
      const body = state.archive;
      res.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": body.length });
      res.flushHeaders();
      const gate = state.gate;
      state.gate = null;
      if (gate) {
        gate.headSent();
        await gate.half;
        // the client takes the first piece as the start of the body and reports progress at most
        // every 500 ms from then on: the second piece comes later, so half the body is reported
        const quarter = Math.floor(body.length / 4);
        res.write(body.subarray(0, quarter));
        await new Promise((r) => setTimeout(r, 700));
        const mid = Math.floor(body.length / 2);
        res.write(body.subarray(quarter, mid));
        await gate.rest;
        res.end(body.subarray(mid));
      } else {
        res.end(body);
      }
      return;
    }
    res.writeHead(404);
    res.end("not found");
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const base = `http://127.0.0.1:${server.address().port}`;

  return {
    base,
    pubkey: key.pubkey,
    requests: state.requests,
    offer(version, body = Buffer.from("MZ\x90 not a release archive\n")) {
      const bytes = Buffer.from(body);
      state.archive = bytes;
      state.archivePath = `/zorn/tsy/${archiveName(version)}`;
      state.manifest = manifest(version, key.sign(bytes, version));
    },
    /** Holds the next archive answer; resolves `headSent` once its head is out. */
    holdArchive() {
      let halfGo, restGo, headDone;
      const headSent = new Promise((r) => (headDone = r));
      state.gate = {
        headSent: headDone,
        half: new Promise((r) => (halfGo = r)),
        rest: new Promise((r) => (restGo = r)),
      };
      return { headSent, sendHalf: () => halfGo(), release: () => restGo() };
    },
    async close() {
      server.closeAllConnections?.();
      await new Promise((r) => server.close(r));
      key.remove();
    },
  };
}
