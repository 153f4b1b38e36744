// A package mirror on 127.0.0.1 for the dependencies page: ZIP packages of small script tools and
// their manifest; a package can be held halfway until the test lets it go.
import { createHash } from "node:crypto";
import { createServer } from "node:http";

const CRC_TABLE = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();

function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

/** A ZIP of stored entries made on Unix: [{name, content, mode}]. */
export function zipBytes(items) {
  const local = [];
  const central = [];
  let offset = 0;
  for (const item of items) {
    const name = Buffer.from(item.name);
    const data = Buffer.from(item.content);
    const crc = crc32(data);
    const head = Buffer.alloc(30);
    head.writeUInt32LE(0x04034b50, 0);
    head.writeUInt16LE(10, 4);
    head.writeUInt16LE(0x21, 12);
    head.writeUInt32LE(crc, 14);
    head.writeUInt32LE(data.length, 18);
    head.writeUInt32LE(data.length, 22);
    head.writeUInt16LE(name.length, 26);
    local.push(head, name, data);
    const entry = Buffer.alloc(46);
    entry.writeUInt32LE(0x02014b50, 0);
    entry.writeUInt16LE(0x031e, 4);
    entry.writeUInt16LE(10, 6);
    entry.writeUInt16LE(0x21, 14);
    entry.writeUInt32LE(crc, 16);
    entry.writeUInt32LE(data.length, 20);
    entry.writeUInt32LE(data.length, 24);
    entry.writeUInt16LE(name.length, 28);
    entry.writeUInt32LE(((item.mode ?? 0o100755) << 16) >>> 0, 38);
    entry.writeUInt32LE(offset, 42);
    central.push(entry, name);
    offset += head.length + name.length + data.length;
  }
  const cd = Buffer.concat(central);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(items.length, 8);
  end.writeUInt16LE(items.length, 10);
  end.writeUInt32LE(cd.length, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...local, cd, end]);
}

/**
 * A package of script tools: `executables` maps each tool name to [file in the package, what it
 * prints]; `padding` adds a file of that many bytes.
 */
export function scriptPackage(tool, executables, { version = "1.0", padding = 0 } = {}) {
  const items = Object.values(executables).map(([file, output]) => ({ name: file, content: `#!/bin/sh\necho '${output}'\n` }));
  if (padding > 0) items.push({ name: "padding.bin", content: Buffer.alloc(padding, 7), mode: 0o100644 });
  const zip = zipBytes(items);
  const fileName = `${tool}-${version}.zip`;
  return {
    tool,
    fileName,
    zip,
    entry: {
      version,
      fileName,
      sha256: createHash("sha256").update(zip).digest("hex"),
      executables: Object.fromEntries(Object.entries(executables).map(([name, [file]]) => [name, file])),
      size: zip.length,
    },
  };
}

/** Packages of the six mirror tools; `options[tool]` are the options of that tool's package. */
export function mirrorPackages(options = {}) {
  return [
    scriptPackage("bbdown", { bbdown: ["BBDown", "BBDown version 1.0"] }, options.bbdown),
    scriptPackage("yt-dlp", { "yt-dlp": ["yt-dlp", "1.0"] }, options["yt-dlp"]),
    scriptPackage("aria2", { aria2: ["bin/aria2c", "aria2 version 1.0"] }, options.aria2),
    scriptPackage("ffmpeg", { ffmpeg: ["bin/ffmpeg", "ffmpeg version 1.0 x"], ffprobe: ["bin/ffprobe", "ffprobe version 1.0 x"] }, options.ffmpeg),
    scriptPackage("mediainfo", { mediainfo: ["mediainfo", "MediaInfo 1.0"] }, options.mediainfo),
    scriptPackage("deno", { deno: ["deno", "deno 1.0"] }, options.deno),
  ];
}

/**
 * Serves "/zorn/tsy_dependencies/version.json" and the packages. `held` names packages that are
 * sent in two pieces 700 ms apart and then stop halfway until `release()`.
 */
export async function startMirror(packages) {
  const state = { manifestStatus: 200, held: new Set(), waiting: [], requests: [] };
  const byName = new Map(packages.map((p) => [p.fileName, p]));
  const server = createServer((req, res) => {
    state.requests.push(req.url);
    const name = req.url.replace(/^\/zorn\/tsy_dependencies\//, "");
    if (name === "version.json") {
      if (state.manifestStatus !== 200) {
        res.writeHead(state.manifestStatus);
        res.end();
        return;
      }
      const tools = Object.fromEntries(packages.map((p) => [p.tool, p.entry]));
      res.writeHead(200, { "Content-Type": "application/json" });
      res.end(JSON.stringify({ schemaVersion: 1, platforms: { "windows-x64": tools, "linux-x64": tools } }));
      return;
    }
    const pkg = byName.get(name);
    if (!pkg) {
      res.writeHead(404);
      res.end();
      return;
    }
    res.writeHead(200, { "Content-Length": pkg.zip.length, "Content-Type": "application/zip" });
    if (!state.held.has(pkg.tool)) {
      res.end(pkg.zip);
      return;
    }
    const half = Math.floor(pkg.zip.length / 2);
    res.write(pkg.zip.subarray(0, half - 1));
    setTimeout(() => {
      res.write(pkg.zip.subarray(half - 1, half));
      const rest = () => res.end(pkg.zip.subarray(half));
      if (state.held.has(pkg.tool)) state.waiting.push(rest);
      else rest();
    }, 700);
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const base = `http://127.0.0.1:${server.address().port}/zorn/tsy_dependencies/`;
  return {
    base,
    state,
    hold: (tool) => state.held.add(tool),
    release() {
      state.held.clear();
      state.waiting.splice(0).forEach((send) => send());
    },
    close: () =>
      new Promise((r) => {
        server.closeAllConnections?.();
        server.close(r);
      }),
  };
}
