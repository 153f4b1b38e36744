import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { TooltipProvider } from "@/components/Tooltip";
import { notifications } from "@/lib/notifications";
import { setTransport } from "@/lib/shell/transport";
import type { TaskIntent, TaskRecord, TrackerList } from "@/lib/types";
import { createFakeTransport, type FakeTransport } from "@/test/fakeTransport";
import { Aria2Page } from "./Aria2Page";
import {
  ARIA2_FORM_KEY,
  aria2Intent,
  aria2NumberValue,
  defaultAria2Form,
  initialAria2Form,
  mergeAria2Change,
  storedAria2Form,
  trackerTime,
} from "./form";
import { refusesActivation } from "@/test/buttons";
import { deferred } from "@/test/deferred";

const seed = (purpose: "rerun" | "reuse", intent: TaskIntent) => ({ purpose, task: { intent } as TaskRecord });

describe("aria2 form rules", () => {
  it.each([
    [{ split: 2.7 }, { split: 2 }],
    [{ btMaxPeers: -3 }, { btMaxPeers: 0 }],
    [{ seedTimeMinutes: -0.5 }, { seedTimeMinutes: 0 }],
    [{ maxConnectionPerServer: 40 }, { maxConnectionPerServer: 40 }],
    [{ seedRatio: 1.5 }, { seedRatio: 1.5 }],
    [{ seedRatio: -1 }, { seedRatio: -1 }],
  ])("merging %o gives %o", (change, expected) => {
    expect(mergeAria2Change(defaultAria2Form, change)).toMatchObject(expected);
  });

  it.each([
    ["split", null, 16],
    ["maxConnectionPerServer", null, 16],
    ["btMaxPeers", null, 200],
    ["seedRatio", null, 1],
    ["seedTimeMinutes", null, 0],
    ["split", 3, 3],
  ] as const)("%s left as %s keeps %s", (field, value, expected) => {
    expect(aria2NumberValue(field, value)).toBe(expected);
  });

  it("sends only the chosen source", () => {
    const form = { ...defaultAria2Form, uri: "https://a/f", torrentFile: "/t/x.torrent" };
    expect(aria2Intent(form)).toEqual({ type: "form", data: { ...form, torrentFile: "" } });
    expect(aria2Intent({ ...form, source: "torrent" })).toEqual({
      type: "form",
      data: { ...form, source: "torrent", uri: "" },
    });
  });

  it("never stores the source or credentials, and never restores seeding", () => {
    const form = {
      ...defaultAria2Form,
      uri: "https://u:p@a/f",
      torrentFile: "/t.torrent",
      allProxy: "http://p",
      header: "Cookie: a=b",
      referer: "https://r",
      cookiesFile: "/c.txt",
      seedAfterDownload: true,
      split: 4,
    };
    const stored = storedAria2Form(form);
    expect(stored).toMatchObject({
      uri: "",
      torrentFile: "",
      allProxy: "",
      header: "",
      referer: "",
      cookiesFile: "/c.txt",
      split: 4,
    });
    localStorage.setItem(ARIA2_FORM_KEY, JSON.stringify({ ...form, source: "torrent" }));
    expect(initialAria2Form(null)).toEqual({ ...stored, source: "torrent", seedAfterDownload: false });
    localStorage.setItem(ARIA2_FORM_KEY, "[1]");
    expect(initialAria2Form(null)).toEqual(defaultAria2Form);
  });

  it("starts from a form seed as it was stored, its source told by the data", () => {
    const data = { uri: "https://a/f?t=***", seedAfterDownload: true, split: 5 };
    expect(initialAria2Form(seed("rerun", { type: "form", data }))).toMatchObject({ ...data, source: "uri" });
    expect(initialAria2Form(seed("reuse", { type: "form", data: { torrentFile: "/x.torrent" } })).source).toBe(
      "torrent",
    );
    expect(initialAria2Form(seed("reuse", { type: "form", data: { torrentFile: "/x", source: "uri" } })).source).toBe(
      "uri",
    );
    localStorage.setItem(ARIA2_FORM_KEY, '{"split":3}');
    expect(initialAria2Form(seed("rerun", { type: "manual", data: { argv: ["-x"] } }))).toEqual({
      ...defaultAria2Form,
      split: 3,
    });
  });

  it("shows the fetch time as month, day, hour and minute, or as it came", () => {
    expect(trackerTime("not a time")).toBe("not a time");
    const shown = trackerTime("2025-03-04T05:06:00Z", "en-GB");
    const local = new Date("2025-03-04T05:06:00Z");
    expect(shown).toContain(String(local.getMinutes()).padStart(2, "0"));
    expect(shown).toContain(String(local.getDate()).padStart(2, "0"));
    expect(shown).not.toContain("2025");
    expect(trackerTime(new Date(2025, 2, 4, 0, 5).toISOString(), "en-US")).toBe("03/04, 00:05");
  });
});

describe("Aria2Page", { timeout: 30000 }, () => {
  let fake: FakeTransport;
  let shown: [string | undefined, unknown][];
  let trackerAnswers: ReturnType<typeof deferred<TrackerList>>[];
  let submits: ReturnType<typeof deferred<unknown>>[];
  const wait = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
  const props = {
    onRetain: () => {},
    dependencyLabels: [],
    onOpenDependencies: () => {},
    globalProxy: null,
    cookieFiles: [],
    onAddCookieFile: () => {},
  };

  beforeEach(() => {
    vi.useFakeTimers();
    trackerAnswers = [];
    submits = [];
    fake = createFakeTransport({
      aria2_preview: (args: Record<string, unknown>) => {
        const data = (args.intent as { data: Record<string, string> }).data;
        const source = data.torrentFile || data.uri;
        if (!source) throw "Please enter a download URL or select a torrent file";
        if (!data.torrentFile && !/^[a-z]+:/i.test(source.trim()))
          throw "Use an HTTP(S), FTP, SFTP or magnet URL; open local torrents with the file picker";
        return { display: `aria2c --split=${data.split} ${source}`, argvRedacted: [], argv: [] };
      },
      aria2_submit: () => {
        const d = deferred<unknown>();
        submits.push(d);
        return d.promise;
      },
      aria2_tracker_list: () => {
        const d = deferred<TrackerList>();
        trackerAnswers.push(d);
        return d.promise;
      },
    });
    setTransport(fake);
    shown = [];
    vi.spyOn(notifications, "show").mockImplementation((r) => {
      shown.push([r.color, r.message]);
      return 1;
    });
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  const page = (active: boolean, onSubmitted = () => {}, seedValue: ReturnType<typeof seed> | null = null) => (
    <TooltipProvider>
      <Aria2Page {...props} active={active} seed={seedValue} onSubmitted={onSubmitted} />
    </TooltipProvider>
  );
  const trackerCalls = () => fake.calls.filter((c) => c.cmd === "aria2_tracker_list").map((c) => c.args.refresh);
  const previewIntent = () =>
    fake.calls.filter((c) => c.cmd === "aria2_preview").at(-1)!.args.intent as { data: Record<string, unknown> };

  it("switches sources without losing the address and normalises the whole numbers", async () => {
    render(page(true));
    const add = () => screen.getByText("Add to task queue").closest("button")!;
    await wait(150);
    expect(refusesActivation(add())).toBe(true);
    expect(screen.getByText("Advanced").closest("button")!.getAttribute("aria-expanded")).toBe("false");
    fireEvent.change(screen.getByLabelText("Download URL"), { target: { value: "https://files.example/a.iso" } });
    fireEvent.click(screen.getByRole("radio", { name: "Torrent file" }));
    await wait(150);
    expect(previewIntent().data).toMatchObject({ source: "torrent", uri: "", torrentFile: "" });
    expect(refusesActivation(add())).toBe(true);
    fireEvent.click(screen.getByRole("radio", { name: "URL" }));
    expect((screen.getByLabelText("Download URL") as HTMLTextAreaElement).value).toBe("https://files.example/a.iso");

    fireEvent.click(screen.getByText("Advanced"));
    const split = screen.getByLabelText("Splits") as HTMLInputElement;
    fireEvent.focus(split);
    fireEvent.change(split, { target: { value: "2.7" } });
    await wait(150);
    expect(previewIntent().data.split).toBe(2);
    expect(screen.getByText("aria2c --split=2 https://files.example/a.iso")).toBeTruthy();
    fireEvent.change(split, { target: { value: "40" } });
    fireEvent.blur(split);
    expect(split.value).toBe("16");
    const ratio = screen.getByLabelText("Seed ratio") as HTMLInputElement;
    expect(ratio.disabled).toBe(true);
    fireEvent.click(screen.getByText("Seed after download"));
    expect(ratio.disabled).toBe(false);
    fireEvent.focus(ratio);
    fireEvent.change(ratio, { target: { value: "" } });
    fireEvent.blur(ratio);
    expect(ratio.value).toBe("1");
    fireEvent.change(screen.getByLabelText("Custom headers"), { target: { value: "Cookie: a=b" } });
    await wait(150);
    const stored = JSON.parse(localStorage.getItem(ARIA2_FORM_KEY)!);
    expect(stored).toMatchObject({ uri: "", header: "", split: 16, seedAfterDownload: true });
  });

  it("asks for the tracker list only for a magnet or a torrent, once a showing, and says a failure in its row", async () => {
    const view = render(page(true));
    fireEvent.click(screen.getByText("Advanced"));
    fireEvent.change(screen.getByLabelText("Download URL"), { target: { value: "https://files.example/a.iso" } });
    await wait(150);
    expect(trackerCalls()).toEqual([]);
    expect(screen.getByText("Tracker list not loaded yet")).toBeTruthy();

    fireEvent.change(screen.getByLabelText("Download URL"), { target: { value: " MAGNET:?xt=urn:btih:abc" } });
    expect(trackerCalls()).toEqual([false]);
    // typing on does not ask again, nor does it drop the answer
    fireEvent.change(screen.getByLabelText("Download URL"), { target: { value: "magnet:?xt=urn:btih:abcd" } });
    await act(async () =>
      trackerAnswers[0].resolve({
        trackers: ["udp://a:1/announce", "udp://b:2/announce"],
        fetchedAt: "bad",
        cached: true,
      }),
    );
    expect(trackerCalls()).toEqual([false]);
    expect(screen.getByText("2 trackers loaded (cached, bad)")).toBeTruthy();

    view.rerender(page(false));
    view.rerender(page(true));
    expect(trackerCalls()).toEqual([false, false]);
    await act(async () => trackerAnswers[1].reject("Failed to fetch the tracker list: Cannot connect to example.org"));
    expect(shown).toEqual([]);
    expect(document.querySelector("[data-tracker-error]")!.textContent).toBe(
      "Failed to fetch the tracker list: Cannot connect to example.org",
    );
    fireEvent.click(screen.getByText("Refresh"));
    expect(trackerCalls()).toEqual([false, false, true]);
    await act(async () =>
      trackerAnswers[2].resolve({ trackers: ["udp://c:3/announce"], fetchedAt: "also bad", cached: false }),
    );
    expect(document.querySelector("[data-tracker-error]")).toBeNull();
    expect(screen.getByText("1 trackers loaded (also bad)")).toBeTruthy();

    // with injection off, or a plain download, a new showing asks for nothing
    fireEvent.click(screen.getByText("Inject public trackers"));
    view.rerender(page(false));
    view.rerender(page(true));
    fireEvent.click(screen.getByRole("radio", { name: "Torrent file" }));
    expect(trackerCalls()).toEqual([false, false, true]);
    expect(shown).toEqual([]);
  });

  it("says why a form cannot be sent", async () => {
    render(page(true));
    await wait(150);
    const add = () => screen.getByText("Add to task queue").closest("button")!;
    // nothing entered: the button alone says it
    expect(document.querySelector("[data-form-error]")).toBeNull();
    fireEvent.change(screen.getByLabelText("Download URL"), { target: { value: "hello world" } });
    await wait(150);
    expect(document.querySelector("[data-form-error]")!.textContent).toBe(
      "Use an HTTP(S), FTP, SFTP or magnet URL; open local torrents with the file picker",
    );
    expect(refusesActivation(add())).toBe(true);
    fireEvent.change(screen.getByLabelText("Download URL"), { target: { value: "https://files.example/a.iso" } });
    await wait(150);
    expect(document.querySelector("[data-form-error]")).toBeNull();
    expect(add().disabled).toBe(false);
  });

  it("submits once at a time, locks the form meanwhile and opens a seeded page with its advanced section", async () => {
    const onSubmitted = vi.fn();
    const data = { uri: "https://a/f?t=***", referer: "https://***@r", split: 5 };
    render(page(true, onSubmitted, seed("rerun", { type: "form", data })));
    expect(screen.getByText("Advanced").closest("button")!.getAttribute("aria-expanded")).toBe("true");
    expect((screen.getByLabelText("Referer") as HTMLInputElement).value).toBe("https://***@r");
    await wait(150);
    const add = () => screen.getByText("Add to task queue").closest("button")!;
    fireEvent.click(add());
    fireEvent.click(add());
    expect(fake.calls.filter((c) => c.cmd === "aria2_submit")).toHaveLength(1);
    expect(fake.calls.find((c) => c.cmd === "aria2_submit")!.args.intent).toMatchObject({
      type: "form",
      data: { source: "uri", uri: "https://a/f?t=***", torrentFile: "", split: 5 },
    });
    expect((screen.getByLabelText("Download URL") as HTMLTextAreaElement).disabled).toBe(true);
    expect(screen.getByText("Refresh").closest("button")!.disabled).toBe(true);
    await act(async () => submits[0].resolve({ taskId: "t" }));
    expect(shown).toEqual([["green", "Task added to queue"]]);
    expect(onSubmitted).toHaveBeenCalledTimes(1);
    expect((screen.getByLabelText("Download URL") as HTMLTextAreaElement).value).toBe("https://a/f?t=***");
    fireEvent.click(add());
    await act(async () => submits[1].reject("aria2 not found, please install it on the dependencies page first"));
    expect(shown.at(-1)).toEqual(["red", "aria2 not found, please install it on the dependencies page first"]);
  });
});
