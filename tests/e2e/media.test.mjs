// The media tools page against tessary-headless and the machine's real FFmpeg and MediaInfo:
// dropped folders are scanned by the back end, the first file is previewed and inspected, and
// every input becomes a real task.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, writeFileSync } from "node:fs";
import { basename, dirname, join } from "node:path";
import { cleanup, closeBrowsers, openApp, startHost } from "./harness.mjs";

const DISMISSED = { "tessary:startup-tips-dismissed": "1" };
// markup in a tag of the clip: the report must show it as text
const CLIP_TITLE = '<b onmouseover="x">Clip</b>';
const toast = (page, text) => page.locator("[data-sonner-toast]").filter({ hasText: text });

function ffmpeg(args) {
  execFileSync("ffmpeg", ["-v", "error", "-y", ...args], { stdio: "ignore" });
}

function ffprobeFormat(path) {
  return execFileSync("ffprobe", ["-v", "error", "-show_entries", "format=format_name", "-of", "default=nw=1:nk=1", path])
    .toString()
    .trim();
}

let host;
let dir;

before(async () => {
  host = await startHost();
  dir = {
    clips: join(host.home, "media", "clips"),
    empty: join(host.home, "media", "empty"),
    out: join(host.home, "media", "out"),
    loose: join(host.home, "media", "loose"),
    pr: join(host.home, "media", "pr"),
  };
  for (const d of Object.values(dir)) mkdirSync(d, { recursive: true });
  const video = ["-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=1", "-f", "lavfi", "-i", "sine=frequency=440:duration=1"];
  ffmpeg([...video, "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", "-metadata", `title=${CLIP_TITLE}`, join(dir.clips, "a.mp4")]);
  ffmpeg([...video, "-c:v", "mpeg4", "-c:a", "flac", "-shortest", join(dir.clips, "b.mkv")]);
  ffmpeg([...video, "-c:v", "mpeg4", "-shortest", join(dir.clips, ".hidden.mp4")]);
  ffmpeg(["-f", "lavfi", "-i", "sine=frequency=220:duration=1", join(dir.loose, "c.wav")]);
  writeFileSync(join(dir.clips, "notes.txt"), "not media");
  writeFileSync(join(dir.clips, "sub.srt"), "1\n00:00:00,000 --> 00:00:01,000\nhello\n");
  writeFileSync(join(dir.empty, "readme.md"), "nothing here");
  // the PR conversion writes beside its inputs: a folder of its own keeps the others' listings
  for (const f of ["a.mp4", "b.mkv", "sub.srt"]) copyFileSync(join(dir.clips, f), join(dir.pr, f));
});

after(async () => {
  await closeBrowsers();
  await host?.stop();
  if (host) cleanup(host.home);
});

async function openMedia(tab, options = {}) {
  const app = await openApp(host, { storage: DISMISSED, ...options });
  await app.page.goto(app.url);
  // the page listens to dropped files while it is shown
  const listening = app.page.waitForResponse(
    (r) => r.url().startsWith("http://ipc.localhost/invoke") && (r.request().postData() ?? "").includes('"window-drag-drop"'),
  );
  await app.page.locator('[data-section="media"]').click();
  await listening;
  await app.page.getByRole("tab", { name: tab }).click();
  await app.page.locator("[data-dropzone]").waitFor();
  return app;
}

const listed = (page) => page.locator("[data-input]").evaluateAll((els) => els.map((e) => e.getAttribute("data-input")));

async function dropPaths(page, paths) {
  const r = await host.invoke("test:drag_drop", { paths });
  assert.equal(r.ok, true, JSON.stringify(r));
}

async function waitForTasks(count, predicate = () => true) {
  for (let i = 0; i < 200; i++) {
    const snap = await host.invoke("test:tasks_snapshot");
    const tasks = snap.value.filter((t) => t.feature === "media" && predicate(t));
    if (tasks.length >= count && tasks.every((t) => !["queued", "running", "canceling"].includes(t.status))) return tasks;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error("media tasks did not finish");
}

describe("media tools page", () => {
  it("scans dropped folders with the back end and lists only new media files", async () => {
    const { page, context } = await openMedia("Transcode");
    await dropPaths(page, [dir.clips]);
    await page.locator("[data-input]").nth(1).waitFor();
    assert.deepEqual(await listed(page), [join(dir.clips, "a.mp4"), join(dir.clips, "b.mkv")]);
    assert.equal(await page.getByText("2 files").count(), 1);
    assert.equal(await page.getByRole("button", { name: "Remove a.mp4 (in clips)" }).count(), 1);

    await dropPaths(page, [dir.clips, join(dir.loose, "c.wav")]);
    await page.locator("[data-input]").nth(2).waitFor();
    assert.deepEqual(await listed(page), [join(dir.clips, "a.mp4"), join(dir.clips, "b.mkv"), join(dir.loose, "c.wav")]);

    await dropPaths(page, [dir.empty]);
    const none = toast(page, "No processable media files found");
    await none.waitFor();
    assert.equal(await none.getAttribute("data-type"), "warning");

    await dropPaths(page, [join(dir.clips, "sub.srt")]);
    const hint = toast(page, "Please convert subtitle files to SRT");
    await hint.waitFor();
    assert.equal(await hint.getAttribute("data-type"), "error");
    assert.equal((await listed(page)).length, 3);
    await context.close();
  });

  it("previews the first file, offers the local encoders and queues one FFmpeg task per input", async () => {
    const { page, context, calls } = await openMedia("Transcode");
    await dropPaths(page, [dir.clips, join(dir.loose, "c.wav")]);
    await page.locator("[data-input]").nth(2).waitFor();
    await page.getByRole("button", { name: "Advanced" }).click();
    const display = page.locator("[data-preview-display]");
    await display.filter({ hasText: /ffmpeg.*a\.mp4/ }).waitFor();

    // codecs the local FFmpeg lacks are not offered
    const encoders = (await host.invoke("ffmpeg_encoders")).value;
    const offered = await page.getByLabel("Video codec").locator("option:not([hidden])").evaluateAll((o) => o.map((e) => e.value));
    const all = ["copy", "libx264", "libx265", "libopenh264", "h264_amf", "hevc_amf", "h264_nvenc", "hevc_nvenc", "h264_qsv", "hevc_qsv", "prores_ks", "mpeg4", "libvpx-vp9", "libsvtav1"];
    assert.deepEqual(offered, all.filter((c) => c === "copy" || encoders.includes(c)));
    assert.ok(offered.length < all.length, "this FFmpeg lacks some of the listed encoders");
    assert.equal(calls.filter((c) => c.cmd === "ffmpeg_encoders").length, 1);

    await page.getByLabel("Output container").selectOption("mkv");
    await page.getByRole("textbox", { name: "Output directory" }).fill(dir.out);
    // the container and the folder reach the preview in separate renders: wait for both
    await page.waitForFunction((out) => {
      const text = document.querySelector("[data-preview-display]")?.textContent ?? "";
      return /\.mkv$/.test(text) && text.includes(out);
    }, dir.out);

    await page.locator("[data-submit]").click();
    await toast(page, "Task added to queue").waitFor();
    const submitted = calls.filter((c) => c.cmd === "media_submit");
    assert.equal(submitted.length, 1);
    assert.equal(submitted[0].args.inputs.length, 3);
    assert.equal(submitted[0].args.intent.data.input, "");
    assert.equal(submitted[0].args.intent.data.operation, "transcode");

    const tasks = await waitForTasks(3, (t) => t.intent?.data?.outputDirectory === dir.out);
    for (const t of tasks) {
      assert.equal(t.status, "success", t.title);
      assert.equal(t.pool, "local");
      assert.equal(t.outputPaths.length, 1);
      assert.ok(t.outputPaths[0].startsWith(dir.out), t.outputPaths[0]);
      assert.ok(existsSync(t.outputPaths[0]));
      assert.match(ffprobeFormat(t.outputPaths[0]), /matroska/);
    }
    // the list and the form stay for another run
    assert.equal((await listed(page)).length, 3);
    const stored = JSON.parse(await page.evaluate(() => localStorage.getItem("media.form")));
    assert.equal(stored.container, "mkv");
    assert.equal(stored.outputDirectory, dir.out);
    assert.equal("input" in stored, false);
    await context.close();
  });

  it("runs the edited command as one manual task and ignores the listed files", async () => {
    const { page, context, calls } = await openMedia("Remux", { storage: { ...DISMISSED, "media.form": JSON.stringify({ container: "mkv" }) } });
    await dropPaths(page, [join(dir.clips, "a.mp4")]);
    await page.locator("[data-input]").first().waitFor();
    await page.getByRole("button", { name: "Advanced" }).click();
    await page.locator("[data-preview-display]").waitFor();
    await page.getByRole("button", { name: "Edit command" }).click();
    const editor = page.getByLabel("Command (editable, one argument per line)");
    await editor.waitFor();
    assert.equal(await editor.evaluate((e) => e === document.activeElement), true);
    const lines = (await editor.inputValue()).split("\n");
    assert.ok(lines.includes(join(dir.clips, "a.mp4")));
    const target = join(dir.out, "manual edit.mkv");
    lines[lines.length - 1] = target;
    await editor.fill(["-y", ...lines.filter((l) => l !== "-y" && l !== "-n")].join("\n"));
    assert.equal(await page.getByLabel("Start time").isDisabled(), true);
    await page.locator("[data-submit]").click();
    await toast(page, "Task added to queue").waitFor();
    const sent = calls.filter((c) => c.cmd === "media_submit").at(-1).args;
    assert.deepEqual(sent.inputs, []);
    assert.equal(sent.intent.type, "manual");
    assert.equal(sent.intent.data.argv.at(-1), target);
    const [task] = await waitForTasks(1, (t) => t.intent?.type === "manual");
    assert.equal(task.title, "FFmpeg manual command");
    assert.equal(task.status, "success");
    assert.ok(existsSync(target));

    // back to the form; a tab switch empties the list and keeps only the output folder
    await page.getByRole("button", { name: "Back to form" }).click();
    assert.equal(await page.getByRole("button", { name: "Edit command" }).evaluate((e) => e === document.activeElement), true);
    await page.getByLabel("Start time").fill("00:00:00.5");
    await page.getByRole("tab", { name: "GIF" }).click();
    assert.deepEqual(await listed(page), []);
    assert.equal(await page.getByLabel("Start time").inputValue(), "");
    assert.equal(await page.getByLabel("GIF frame rate").inputValue(), "12");
    await context.close();
  });

  it("shows the back end's form error in place of the preview", async () => {
    const { page, context } = await openMedia("GIF");
    await dropPaths(page, [join(dir.clips, "a.mp4")]);
    await page.locator("[data-input]").first().waitFor();
    await page.getByLabel("GIF frame rate").fill("12.5");
    const error = page.locator("[data-preview-error]");
    await error.waitFor();
    assert.match(await error.textContent(), /^Invalid form data: /);
    assert.equal(await page.getByRole("button", { name: "Advanced" }).getAttribute("aria-expanded"), "true");
    assert.equal(await page.getByRole("button", { name: "Edit command" }).isDisabled(), true);
    await page.getByLabel("GIF frame rate").fill("");
    await page.getByLabel("GIF width").click();
    assert.equal(await page.getByLabel("GIF frame rate").inputValue(), "12");
    await page.locator("[data-preview-display]").waitFor();
    await context.close();
  });

  it("takes subtitle files on the PR tab, converts every file and inspects the first one", async () => {
    const { page, context, calls } = await openMedia("PR Smart Compat");
    await dropPaths(page, [dir.pr]);
    await page.locator("[data-input]").nth(2).waitFor();
    const inputs = [join(dir.pr, "a.mp4"), join(dir.pr, "b.mkv"), join(dir.pr, "sub.srt")];
    assert.deepEqual(await listed(page), inputs);
    assert.deepEqual(calls.find((c) => c.cmd === "media_scan_inputs").args, { inputs: [dir.pr], includeSubtitles: true });
    await page.getByText(/Streams are probed per file/).waitFor();
    assert.equal(await page.getByRole("button", { name: "Edit command" }).count(), 0);

    const answer = page.waitForResponse(
      (r) => r.url().startsWith("http://ipc.localhost/invoke") && (r.request().postData() ?? "").includes('"media_pr_submit"'),
    );
    await page.locator("[data-submit]").click();
    await toast(page, "Task added to queue").waitFor();
    const sent = calls.filter((c) => c.cmd === "media_pr_submit");
    assert.equal(sent.length, 1);
    assert.deepEqual(sent[0].args, { inputs, outputDirectory: null });
    assert.equal(calls.filter((c) => c.cmd === "media_preview").length, 0);
    const reply = await (await answer).json();
    assert.equal(reply.ok, true, JSON.stringify(reply));
    assert.equal(reply.value.taskIds.length, 3);

    const tasks = await waitForTasks(3, (t) => reply.value.taskIds.includes(t.id));
    const outputs = [];
    for (const t of tasks) {
      assert.equal(t.status, "success", `${t.title}: ${t.status}`);
      assert.equal(t.intent?.data?.prCompatible, true);
      assert.equal(t.outputPaths.length, 1);
      assert.ok(existsSync(t.outputPaths[0]), t.outputPaths[0]);
      outputs.push(t.outputPaths[0]);
    }
    // beside their inputs, the subtitles as SRT
    assert.deepEqual(outputs.map((o) => dirname(o)), [dir.pr, dir.pr, dir.pr]);
    assert.deepEqual(outputs.map((o) => basename(o).replace(/\.[^.]+$/, "")).sort(), ["a.pr", "b.pr", "sub.pr"]);
    assert.ok(outputs.includes(join(dir.pr, "sub.pr.srt")), outputs.join(", "));
    assert.equal(ffprobeFormat(join(dir.pr, "sub.pr.srt")), "srt");

    const expected = await host.invoke("inspect_media", { path: inputs[0] });
    assert.equal(expected.ok, true, JSON.stringify(expected));
    await page.getByRole("button", { name: "Inspect first file" }).click();
    const dialog = page.getByRole("dialog", { name: "Media Info" });
    await dialog.waitFor();
    const summary = await dialog.locator("[data-inspection-summary]").textContent();
    assert.equal(summary, expected.value.summary);
    assert.ok(summary.includes(CLIP_TITLE), summary);
    assert.match(summary, /MPEG-4/);
    assert.match(summary, /AVC/);
    assert.match(summary, /160/);
    assert.equal(await dialog.locator("b").count(), 0);
    assert.deepEqual(calls.find((c) => c.cmd === "inspect_media").args, { path: inputs[0] });
    await dialog.getByRole("button", { name: "Copy" }).waitFor();
    await dialog.getByRole("button", { name: "Close" }).click();
    await dialog.waitFor({ state: "detached" });
    await context.close();
  });
});
