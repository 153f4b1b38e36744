import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { TooltipProvider } from "@/components/Tooltip";
import { notifications } from "@/lib/notifications";
import { setTransport } from "@/lib/shell/transport";
import type { JobState, TaskIntent, TaskRecord } from "@/lib/types";
import { createFakeTransport, flush, type FakeTransport } from "@/test/fakeTransport";
import { visitRoute } from "@/shell/AppRoot";
import { BilibiliPage } from "./BilibiliPage";
import { BILIBILI_FORM_KEY, defaultBilibiliForm, initialBilibiliState, storedBilibiliForm } from "./form";
import { createBilibiliLoginStore, resetBilibiliLoginStoreForTests, useBilibiliLoginStore } from "./loginStore";
import { refusesActivation } from "@/test/buttons";
import { deferred } from "@/test/deferred";

const QR = "data:image/svg+xml;base64,PHN2Zy8+";

const jobState = (
  jobId: string,
  state: JobState["state"],
  message = `${state} message`,
  tool = "bbdown",
): JobState => ({
  jobId,
  tool,
  state,
  exitCode: null,
  message,
});

function captureNotifications() {
  const shown: [string | undefined, unknown][] = [];
  vi.spyOn(notifications, "show").mockImplementation((r) => {
    shown.push([r.color, r.message]);
    return 1;
  });
  return shown;
}

const commandCalls = (fake: FakeTransport, cmd: string) => fake.calls.filter((c) => c.cmd === cmd);

describe("BilibiliLoginStore", () => {
  let fake: FakeTransport;
  let shown: [string | undefined, unknown][];
  let answer: ReturnType<typeof deferred<{ jobId: string }>>;

  beforeEach(() => {
    answer = deferred();
    fake = createFakeTransport({
      bilibili_login_start: () => answer.promise,
      bilibili_login_status: false,
      bilibili_logout: null,
    });
    setTransport(fake);
    shown = captureNotifications();
  });
  afterEach(() => vi.restoreAllMocks());

  it("subscribes once and keeps a QR image that arrives before the job id", async () => {
    const store = createBilibiliLoginStore();
    await Promise.all([store.getState().init(), store.getState().init()]);
    expect(fake.listeners("bbdown-login-qr")).toHaveLength(1);
    expect(fake.listeners("job-state")).toHaveLength(1);

    const started = store.getState().start();
    expect(store.getState().start()).toBe(started);
    expect(store.getState().phase).toBe("starting");
    await flush();
    fake.emit("job-state", jobState("job-1", "running"));
    fake.emit("bbdown-login-qr", { jobId: "job-0", dataUrl: "data:other" });
    fake.emit("bbdown-login-qr", { jobId: "job-1", dataUrl: QR });
    answer.resolve({ jobId: "job-1" });
    await started;
    expect(store.getState()).toMatchObject({ phase: "running", jobId: "job-1", qrDataUrl: QR });
    expect(commandCalls(fake, "bilibili_login_start")).toHaveLength(1);

    // a music search's end and the job's own "running" change nothing
    fake.emit("job-state", jobState("job-1", "completed", "done", "musicdl"));
    fake.emit("job-state", jobState("job-1", "running"));
    expect(store.getState().phase).toBe("running");

    fake.emit(
      "job-state",
      jobState("job-1", "completed", "BBDown Cookie data completed and login verified successfully"),
    );
    expect(store.getState()).toMatchObject({ phase: "idle", jobId: null, qrDataUrl: null, loggedIn: true });
    expect(shown).toEqual([["green", "BBDown Cookie data completed and login verified successfully"]]);
  });

  it.each([
    [
      "after its QR image: red notice",
      true,
      [["red", "BBDown account is not logged in: QR code expired, please scan again"]],
    ],
    ["before any QR image: no notice", false, []],
  ])("finishes a job that failed before the start answered, %s", async (_name, withQr, expected) => {
    const store = createBilibiliLoginStore();
    store.setState({ loggedIn: true });
    const started = store.getState().start();
    await flush();
    if (withQr) fake.emit("bbdown-login-qr", { jobId: "job-2", dataUrl: QR });
    fake.emit(
      "job-state",
      jobState("job-2", "failed", "BBDown account is not logged in: QR code expired, please scan again"),
    );
    answer.resolve({ jobId: "job-2" });
    await started;
    await flush();
    expect(store.getState()).toMatchObject({ phase: "idle", jobId: null, qrDataUrl: null, loggedIn: false });
    expect(shown).toEqual(expected);
    expect(commandCalls(fake, "bilibili_login_status")).toHaveLength(1);
  });

  it("follows only the newest job after the dialog was closed", async () => {
    const store = createBilibiliLoginStore();
    const first = store.getState().start();
    answer.resolve({ jobId: "old" });
    await first;
    fake.emit("bbdown-login-qr", { jobId: "old", dataUrl: QR });
    expect(store.getState().qrDataUrl).toBe(QR);
    store.getState().dismissQr();
    expect(store.getState()).toMatchObject({ phase: "idle", jobId: null, qrDataUrl: null });

    answer = deferred();
    const second = store.getState().start();
    await flush();
    // the old job's events meet an empty buffer for their id and are never taken up
    fake.emit("job-state", jobState("old", "completed"));
    answer.resolve({ jobId: "new" });
    await second;
    expect(store.getState()).toMatchObject({ phase: "running", jobId: "new", qrDataUrl: null, loggedIn: false });
    fake.emit("bbdown-login-qr", { jobId: "old", dataUrl: "data:old" });
    fake.emit("bbdown-login-qr", { jobId: "new", dataUrl: QR });
    expect(store.getState().qrDataUrl).toBe(QR);
    fake.emit("job-state", jobState("new", "failed", "BBDown account is not logged in: QR login timed out"));
    await flush();
    expect(shown).toEqual([["red", "BBDown account is not logged in: QR login timed out"]]);
    expect(store.getState().phase).toBe("idle");
  });

  it("returns to idle and passes the failure on when the start command fails", async () => {
    const store = createBilibiliLoginStore();
    const started = store.getState().start();
    answer.reject("BBDown not found, please install it on the dependencies page first");
    await expect(started).rejects.toBe("BBDown not found, please install it on the dependencies page first");
    expect(store.getState()).toMatchObject({ phase: "idle", jobId: null, qrDataUrl: null });
    // a start while one is not idle does nothing
    store.setState({ phase: "running", jobId: "x" });
    await store.getState().start();
    expect(commandCalls(fake, "bilibili_login_start")).toHaveLength(1);
  });

  it("drops a half-made subscription and tries again on the next init", async () => {
    let failures = 1;
    const base = fake.invoke.bind(fake);
    fake.invoke = async (cmd, args) => {
      if (cmd === "plugin:event|listen" && args.event === "job-state" && failures-- > 0) throw "listen failed";
      return base(cmd, args);
    };
    const store = createBilibiliLoginStore();
    await expect(store.getState().init()).rejects.toBe("listen failed");
    expect(fake.listeners("bbdown-login-qr")).toHaveLength(0);
    await store.getState().init();
    expect(fake.listeners("bbdown-login-qr")).toHaveLength(1);
    expect(fake.listeners("job-state")).toHaveLength(1);
  });

  it("reads the status, counting a failure as signed out, and signs out", async () => {
    const store = createBilibiliLoginStore();
    fake.answers.set("bilibili_login_status", true);
    await store.getState().refresh();
    expect(store.getState().loggedIn).toBe(true);
    fake.answers.set("bilibili_logout", () => {
      throw "Failed to clear BBDown login data: Is a directory (os error 21)";
    });
    await expect(store.getState().logout()).rejects.toMatch(/Failed to clear/);
    expect(store.getState().loggedIn).toBe(true);
    fake.answers.set("bilibili_logout", null);
    await store.getState().logout();
    expect(store.getState().loggedIn).toBe(false);
    fake.answers.set("bilibili_login_status", () => {
      throw "Failed to initialize Bilibili login request: x";
    });
    store.setState({ loggedIn: true });
    await store.getState().refresh();
    expect(store.getState().loggedIn).toBe(false);
  });
});

describe("navigation", () => {
  it("re-reads the login state on every visit to the Bilibili page only", async () => {
    resetBilibiliLoginStoreForTests();
    const fake = createFakeTransport({ bilibili_login_status: true });
    setTransport(fake);
    visitRoute({ section: "network" });
    visitRoute({ section: "bilibili" });
    visitRoute({ section: "bilibili" });
    await flush();
    expect(commandCalls(fake, "bilibili_login_status")).toHaveLength(2);
    expect(useBilibiliLoginStore.getState().loggedIn).toBe(true);
  });
});

describe("Bilibili form", () => {
  const seed = (purpose: "rerun" | "reuse", intent: TaskIntent) => ({ purpose, task: { intent } as TaskRecord });

  it("has 39 fields with every text empty and every switch off but the API and the mode", () => {
    expect(Object.keys(defaultBilibiliForm)).toHaveLength(39);
    for (const [key, value] of Object.entries(defaultBilibiliForm)) {
      if (key === "api") expect(value).toBe("web");
      else if (key === "mode") expect(value).toBe("video");
      else expect(value === "" || value === false).toBe(true);
    }
  });

  it("stores neither the URL nor the secrets, but reads old stored secrets", () => {
    const stored = storedBilibiliForm({
      ...defaultBilibiliForm,
      url: "BV1",
      cookie: "SESSDATA=x",
      accessToken: "t",
      pages: "2",
    });
    expect(stored).not.toHaveProperty("url");
    expect(stored).not.toHaveProperty("cookie");
    expect(stored).not.toHaveProperty("accessToken");
    expect(stored.pages).toBe("2");
    localStorage.setItem(BILIBILI_FORM_KEY, JSON.stringify({ cookie: "old", pages: "3", unknown: 1 }));
    expect(initialBilibiliState(null).form).toMatchObject({ cookie: "old", pages: "3", unknown: 1, url: "" });
  });

  it("reuses a task without its URL, reruns it with it, and opens a manual task in expert mode", () => {
    const form = { type: "form" as const, data: { url: "BV1xx", mode: "audio" } };
    expect(initialBilibiliState(seed("rerun", form)).form).toMatchObject({ url: "BV1xx", mode: "audio", api: "web" });
    expect(initialBilibiliState(seed("reuse", form)).form).toMatchObject({ url: "", mode: "audio" });
    const manual = initialBilibiliState(seed("rerun", { type: "manual", data: { argv: ["BV1", "--cookie", "***"] } }));
    expect(manual.expertText).toBe("BV1\n--cookie\n***");
  });
});

describe("BilibiliPage", { timeout: 30000 }, () => {
  let fake: FakeTransport;
  let shown: [string | undefined, unknown][];
  const wait = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
  const props = {
    seed: null,
    onRetain: () => {},
    onSubmitted: () => {},
    dependencyLabels: ["BBDown"],
    onOpenDependencies: () => {},
  };

  beforeEach(() => {
    vi.useFakeTimers();
    resetBilibiliLoginStoreForTests();
    fake = createFakeTransport({
      bilibili_preview: (args: Record<string, unknown>) => {
        const data = (args.intent as { data: Record<string, unknown> }).data;
        if (String(data.url).trim() === "") throw "Please enter a video URL";
        return { display: `BBDown ${data.url}`, argvRedacted: [data.url], argv: [data.url] };
      },
      bilibili_submit: { taskId: "t1" },
      bilibili_login_start: { jobId: "job" },
    });
    setTransport(fake);
    shown = captureNotifications();
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  function renderPage(active = true) {
    return render(
      <TooltipProvider>
        <BilibiliPage {...props} active={active} />
      </TooltipProvider>,
    );
  }

  it("previews every field, stores the form without secrets and submits it", async () => {
    renderPage();
    expect(screen.getByText("Missing dependencies: BBDown")).toBeTruthy();
    const add = () => screen.getByText("Add to Task Queue").closest("button")!;
    await wait(150);
    expect(refusesActivation(add())).toBe(true);
    fireEvent.click(screen.getByText("Advanced options"));
    expect(screen.getByText("Please enter a video URL")).toBeTruthy();
    fireEvent.change(screen.getByLabelText("Video URL"), { target: { value: "BV1xx411c7mD" } });
    fireEvent.change(screen.getByLabelText("Cookie"), { target: { value: "SESSDATA=secret" } });
    fireEvent.click(screen.getByRole("radio", { name: "Intl" }));
    await wait(150);
    expect(screen.getByText("BBDown BV1xx411c7mD")).toBeTruthy();
    const last = commandCalls(fake, "bilibili_preview").at(-1)!.args.intent as {
      type: string;
      data: Record<string, unknown>;
    };
    expect(last.type).toBe("form");
    expect(Object.keys(last.data)).toHaveLength(39);
    expect(last.data).toMatchObject({ url: "BV1xx411c7mD", cookie: "SESSDATA=secret", api: "intl", mode: "video" });
    const stored = JSON.parse(localStorage.getItem(BILIBILI_FORM_KEY)!);
    expect(stored).toMatchObject({ api: "intl" });
    expect(stored).not.toHaveProperty("cookie");
    expect(stored).not.toHaveProperty("url");

    fireEvent.click(add());
    await wait(0);
    expect(commandCalls(fake, "bilibili_submit")[0].args.intent).toEqual(last);
    expect(shown).toEqual([["green", "Task added to the queue"]]);

    // expert mode locks the form
    fireEvent.click(screen.getByText("Edit command"));
    expect(screen.getByText("Expert mode")).toBeTruthy();
    expect((screen.getByLabelText("Video URL") as HTMLInputElement).disabled).toBe(true);
  });

  it("shows the QR dialog only while the page is shown, and the sign-out button once signed in", async () => {
    const view = renderPage();
    await act(() => useBilibiliLoginStore.getState().init());
    fireEvent.click(screen.getByText("QR Login"));
    await wait(0);
    expect(screen.getByText("Waiting for scan").closest("button")!.disabled).toBe(true);
    act(() => fake.emit("bbdown-login-qr", { jobId: "job", dataUrl: QR }));
    const img = screen.getByAltText("Login QR code") as HTMLImageElement;
    expect(img.getAttribute("src")).toBe(QR);
    view.rerender(
      <TooltipProvider>
        <BilibiliPage {...props} active={false} />
      </TooltipProvider>,
    );
    expect(screen.queryByAltText("Login QR code")).toBeNull();
    view.rerender(
      <TooltipProvider>
        <BilibiliPage {...props} active />
      </TooltipProvider>,
    );
    expect(screen.getByAltText("Login QR code")).toBeTruthy();
    act(() =>
      fake.emit(
        "job-state",
        jobState("job", "completed", "BBDown Cookie data completed and login verified successfully"),
      ),
    );
    expect(screen.queryByAltText("Login QR code")).toBeNull();
    expect(screen.getByText("Sign Out")).toBeTruthy();
    expect(shown).toEqual([["green", "BBDown Cookie data completed and login verified successfully"]]);
  });

  it("keeps the sign-out dialog open on failure and closes it on success", async () => {
    useBilibiliLoginStore.setState({ loggedIn: true });
    let fail = true;
    fake.answers.set("bilibili_logout", () => {
      if (fail) throw "Failed to clear BBDown login data: Is a directory (os error 21)";
      return null;
    });
    renderPage();
    fireEvent.click(screen.getByText("Sign Out"));
    expect(screen.getByText("Sign out?")).toBeTruthy();
    const confirm = () => document.querySelector("[data-logout-confirm]") as HTMLButtonElement;
    fireEvent.click(confirm());
    await wait(0);
    expect(shown).toEqual([["red", "Failed to clear BBDown login data: Is a directory (os error 21)"]]);
    expect(screen.getByText("Sign out?")).toBeTruthy();
    expect(confirm().disabled).toBe(false);
    fail = false;
    fireEvent.click(confirm());
    await wait(0);
    expect(screen.queryByText("Sign out?")).toBeNull();
    expect(screen.getByText("QR Login")).toBeTruthy();
  });
});
