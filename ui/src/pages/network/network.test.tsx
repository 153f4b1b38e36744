import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { TooltipProvider } from "@/components/Tooltip";
import { notifications } from "@/lib/notifications";
import { setTransport } from "@/lib/shell/transport";
import type { TaskIntent, TaskRecord } from "@/lib/types";
import { createFakeTransport, type FakeTransport } from "@/test/fakeTransport";
import { NetworkPage } from "./NetworkPage";
import {
  NETWORK_FORM_KEY,
  cookieFailureMessage,
  defaultNetworkForm,
  initialNetworkState,
  lastFailureLine,
  numberFieldValue,
  storedNetworkForm,
  touchesCookieCheck,
} from "./form";
import { refusesActivation } from "@/test/buttons";
import { deferred } from "@/test/deferred";

describe("web video form rules", () => {
  it("has the back end's defaults", () => {
    expect(Object.keys(defaultNetworkForm)).toHaveLength(18);
    expect(defaultNetworkForm).toMatchObject({
      mode: "video",
      audioFormat: "best",
      subtitleLanguages: "zh.*,en.*",
      outputTemplate: "%(title)s [%(id)s].%(ext)s",
      retries: 10,
      concurrentFragments: 4,
      embedMetadata: true,
    });
  });

  it.each([
    ["retries", null, 10],
    ["retries", 0, 0],
    ["retries", 2.5, 2.5],
    ["concurrentFragments", null, 4],
    ["concurrentFragments", 1, 1],
    ["concurrentFragments", Number.NaN, 4],
  ] as const)("%s given %s keeps %s", (field, value, expected) => {
    expect(numberFieldValue(field, value)).toBe(expected);
  });

  it.each([
    [
      "ERROR: [generic] Unable to download\r\nERROR: HTTP Error 403: Forbidden\r\n  \r\n",
      "ERROR: HTTP Error 403: Forbidden",
    ],
    ["only line", "only line"],
    ["\n \n", null],
    ["", null],
  ])("the last failure line of %j is %j", (text, line) => {
    expect(lastFailureLine(text)).toBe(line);
    expect(cookieFailureMessage("Invalid", text)).toBe(line === null ? "Invalid" : `Invalid: ${line}`);
  });

  it("resets the cookie check only for the URL and the cookie file", () => {
    expect(
      Object.keys(defaultNetworkForm).filter((k) => touchesCookieCheck(k as keyof typeof defaultNetworkForm)),
    ).toEqual(["url", "cookiesFile"]);
  });

  it("stores everything but the URL; reuse empties the URL, rerun keeps it", () => {
    expect(storedNetworkForm({ ...defaultNetworkForm, url: "https://v", proxy: "" })).not.toHaveProperty("url");
    const seed = (purpose: "rerun" | "reuse", intent: TaskIntent) => ({ purpose, task: { intent } as TaskRecord });
    const form = { type: "form" as const, data: { url: "https://v", mode: "audio", proxy: "" } };
    expect(initialNetworkState(seed("rerun", form)).form).toMatchObject({
      url: "https://v",
      mode: "audio",
      retries: 10,
    });
    expect(initialNetworkState(seed("reuse", form)).form.url).toBe("");
    localStorage.setItem(NETWORK_FORM_KEY, '{"retries":3}');
    expect(initialNetworkState(null).form).toEqual({ ...defaultNetworkForm, retries: 3 });
  });
});

describe("NetworkPage", { timeout: 30000 }, () => {
  let fake: FakeTransport;
  let shown: [string | undefined, unknown][];
  let probes: { kind: string; data: Record<string, unknown>; answer: ReturnType<typeof deferred<string>> }[];
  const wait = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
  const props = {
    seed: null,
    onRetain: () => {},
    onSubmitted: () => {},
    dependencyLabels: [],
    onOpenDependencies: () => {},
    cookieFiles: [{ alias: "Site", path: "/c/site.txt" }],
    onAddCookieFile: () => {},
  };

  beforeEach(() => {
    vi.useFakeTimers();
    probes = [];
    fake = createFakeTransport({
      network_preview: (args: Record<string, unknown>) => {
        const data = (args.intent as { data: Record<string, unknown> }).data;
        if (String(data.url).trim() === "") throw "Please enter a video URL";
        return { display: `yt-dlp --retries ${data.retries} ${data.url}`, argvRedacted: [], argv: [String(data.url)] };
      },
      network_submit: { taskId: "t" },
      network_probe: (args: Record<string, unknown>) => {
        const answer = deferred<string>();
        probes.push({ kind: String(args.kind), data: (args.intent as { data: Record<string, unknown> }).data, answer });
        return answer.promise;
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

  const renderPage = (globalProxy: string | null = null) =>
    render(
      <TooltipProvider>
        <NetworkPage {...props} active globalProxy={globalProxy} />
      </TooltipProvider>,
    );
  const probeButton = (kind: string) => document.querySelector(`[data-probe="${kind}"]`) as HTMLButtonElement;
  const verifyButton = () =>
    screen.getByLabelText(/Verify cookie|The cookie can access|cannot access/) as HTMLButtonElement;

  it("shows the global proxy as the placeholder without its credentials", () => {
    renderPage("socks5://ann:hunter2@proxy.local:1080");
    expect((screen.getByLabelText("Proxy") as HTMLInputElement).placeholder).toBe("socks5://***@proxy.local:1080");
  });

  it("runs probes for the current draft only and shows the output as text", async () => {
    renderPage("http://proxy.local:8080");
    expect((screen.getByLabelText("Proxy") as HTMLInputElement).placeholder).toBe("http://proxy.local:8080");
    expect(refusesActivation(probeButton("formats"))).toBe(true);
    fireEvent.change(screen.getByLabelText("Video URL"), { target: { value: "https://v.example/watch?v=1" } });
    expect(refusesActivation(probeButton("formats"))).toBe(false);
    fireEvent.click(probeButton("formats"));
    expect(refusesActivation(probeButton("metadata"))).toBe(true);
    expect(probes[0]).toMatchObject({ kind: "formats", data: { url: "https://v.example/watch?v=1", retries: 10 } });
    await act(async () => probes[0].answer.resolve("ID  EXT\n<b>18</b> mp4"));
    expect(screen.getByText("Available formats")).toBeTruthy();
    const out = document.querySelector("[data-probe-output]")!;
    expect(out.textContent).toBe("ID  EXT\n<b>18</b> mp4");
    expect(out.querySelector("b")).toBeNull();
    expect(screen.getByLabelText("Copy")).toBeTruthy();
    fireEvent.click(screen.getByLabelText("Close"));
    expect(document.querySelector("[data-probe-output]")).toBeNull();

    // an edit while a probe runs drops its answer, success or failure
    fireEvent.click(probeButton("metadata"));
    fireEvent.change(screen.getByLabelText("Playlist items"), { target: { value: "1-2" } });
    expect(probeButton("metadata").getAttribute("aria-busy")).toBe("true");
    await act(async () => probes[1].answer.resolve("{}"));
    expect(document.querySelector("[data-probe-output]")).toBeNull();
    fireEvent.click(probeButton("formats"));
    await act(async () => probes[2].answer.reject("Probe timed out (90 seconds), please check your network or proxy"));
    expect(shown).toEqual([["red", "Probe timed out (90 seconds), please check your network or proxy"]]);
    fireEvent.click(probeButton("metadata"));
    await act(async () => probes[3].answer.resolve(""));
    expect(screen.getByText("Metadata")).toBeTruthy();
    expect(screen.queryByLabelText("Copy")).toBeNull();
  });

  it("verifies the cookie file and forgets the result when the URL or file changes", async () => {
    renderPage();
    fireEvent.click(verifyButton());
    fireEvent.change(screen.getByLabelText("Video URL"), { target: { value: "https://v" } });
    fireEvent.click(verifyButton());
    expect(shown).toEqual([
      ["yellow", "Enter a video URL first"],
      ["yellow", "Select a cookie file first"],
    ]);
    expect(probes).toHaveLength(0);

    fake.answers.set("plugin:dialog|open", "/c/mine.txt");
    fireEvent.click(screen.getByLabelText("Select cookie file"));
    await wait(0);
    fireEvent.click(verifyButton());
    expect(probes[0]).toMatchObject({ kind: "cookie", data: { cookiesFile: "/c/mine.txt" } });
    expect(verifyButton().disabled).toBe(true);
    await act(async () => probes[0].answer.resolve("ok"));
    expect(verifyButton().getAttribute("data-verification")).toBe("valid");
    expect(shown.at(-1)).toEqual(["green", "The cookie can access this URL"]);
    fireEvent.change(screen.getByLabelText("Proxy"), { target: { value: "http://p" } });
    expect(verifyButton().getAttribute("data-verification")).toBe("valid");
    fireEvent.change(screen.getByLabelText("Video URL"), { target: { value: "https://w" } });
    expect(verifyButton().getAttribute("data-verification")).toBe("none");

    fireEvent.click(verifyButton());
    await act(async () => probes[1].answer.reject("ERROR: one\r\nERROR: [generic] HTTP Error 403: Forbidden\r\n"));
    expect(verifyButton().getAttribute("data-verification")).toBe("invalid");
    expect(shown.at(-1)).toEqual([
      "red",
      "The current cookie cannot access this URL: ERROR: [generic] HTTP Error 403: Forbidden",
    ]);
  });

  it("puts number defaults back on leaving, raises to the minimum and keeps hidden mode fields", async () => {
    renderPage();
    fireEvent.change(screen.getByLabelText("Video URL"), { target: { value: "https://v" } });
    fireEvent.click(screen.getByText("Advanced options"));
    const retries = screen.getByLabelText("Retries") as HTMLInputElement;
    fireEvent.focus(retries);
    fireEvent.change(retries, { target: { value: "" } });
    fireEvent.blur(retries);
    expect(retries.value).toBe("10");
    fireEvent.focus(retries);
    fireEvent.change(retries, { target: { value: "0" } });
    fireEvent.blur(retries);
    expect(retries.value).toBe("0");
    const fragments = screen.getByLabelText("Concurrent fragments") as HTMLInputElement;
    fireEvent.focus(fragments);
    fireEvent.change(fragments, { target: { value: "0" } });
    fireEvent.blur(fragments);
    expect(fragments.value).toBe("1");

    fireEvent.click(screen.getByRole("radio", { name: "Audio only" }));
    const audio = screen.getByLabelText("Audio format") as HTMLInputElement;
    expect(audio.value).toBe("best");
    fireEvent.change(audio, { target: { value: "mp3" } });
    fireEvent.click(screen.getByRole("radio", { name: "Video" }));
    expect(screen.queryByLabelText("Audio format")).toBeNull();
    await wait(150);
    const intent = fake.calls.filter((c) => c.cmd === "network_preview").at(-1)!.args.intent as {
      data: Record<string, unknown>;
    };
    expect(intent.data).toMatchObject({ mode: "video", audioFormat: "mp3", retries: 0, concurrentFragments: 1 });
    expect(screen.getByText("yt-dlp --retries 0 https://v")).toBeTruthy();
    const stored = JSON.parse(localStorage.getItem(NETWORK_FORM_KEY)!);
    expect(stored).toMatchObject({ audioFormat: "mp3", retries: 0 });
    expect(stored).not.toHaveProperty("url");
  });
});
