import { afterEach, describe, expect, it, vi } from "vitest";
import { createHttpTransport, createWindowTransport, setTransport, type EventFrame } from "./transport";
import { appWindow, invoke, listen } from "./index";
import { createFakeTransport, flush } from "@/test/fakeTransport";

afterEach(() => vi.unstubAllGlobals());

describe("window transport", () => {
  it("invokes through the bridge and delivers frames by listener id", async () => {
    const bridge = {
      invoke: vi.fn(async (cmd: string) => (cmd === "plugin:event|listen" ? 7 : "answer")),
      onEvent: undefined as undefined | ((f: EventFrame) => void),
    };
    setTransport(createWindowTransport(bridge));
    expect(await invoke("app_settings")).toBe("answer");
    expect(bridge.invoke).toHaveBeenCalledWith("app_settings", {});
    const got: unknown[] = [];
    await listen("task-event", (e) => got.push(e.payload));
    bridge.onEvent!({ event: "task-event", id: 7, payload: { a: 1 } });
    bridge.onEvent!({ event: "task-event", id: 8, payload: { a: 2 } });
    expect(got).toEqual([{ a: 1 }]);
  });

  it("subscribes on the window's frozen bridge", async () => {
    let deliver: ((f: unknown) => void) | undefined;
    const bridge = Object.freeze({
      invoke: vi.fn(async (cmd: string) => (cmd === "plugin:event|listen" ? 3 : null)),
      subscribe: (fn: (f: unknown) => void) => {
        deliver = fn;
        return () => {};
      },
    });
    setTransport(createWindowTransport(bridge));
    const got: unknown[] = [];
    await listen("task-event", (e) => got.push(e.payload));
    deliver!({ event: "task-event", id: 3, payload: "x" });
    expect(got).toEqual(["x"]);
  });

  it("rejects with the bridge's failure string", async () => {
    setTransport(createWindowTransport({ invoke: () => Promise.reject("Command nope not found") }));
    await expect(invoke("nope")).rejects.toBe("Command nope not found");
  });
});

describe("HTTP transport", () => {
  it("posts the request with the token and unwraps the envelope", async () => {
    const fetchMock = vi.fn<(url: string, init: RequestInit) => Promise<Response>>(
      async () => new Response(JSON.stringify({ ok: true, value: [1] })),
    );
    vi.stubGlobal("fetch", fetchMock);
    const t = createHttpTransport("tok", "http://ipc.test");
    expect(await t.invoke("tasks_snapshot", {})).toEqual([1]);
    const [url, init] = fetchMock.mock.calls[0];
    expect(url).toBe("http://ipc.test/invoke");
    expect(init.method).toBe("POST");
    expect((init.headers as Record<string, string>)["X-Tessary-Token"]).toBe("tok");
    expect(JSON.parse(init.body as string)).toEqual({ cmd: "tasks_snapshot", args: {} });
  });

  it("rejects with the failure string of the envelope", async () => {
    vi.stubGlobal(
      "fetch",
      async () => new Response(JSON.stringify({ ok: false, error: "Export directory does not exist" })),
    );
    const t = createHttpTransport("tok", "http://ipc.test");
    await expect(t.invoke("task_export_diagnostics", {})).rejects.toBe("Export directory does not exist");
  });
});

describe("listen", () => {
  it("keeps a frame that overtakes the listen answer for its listener", async () => {
    const fake = createFakeTransport();
    const realInvoke = fake.invoke.bind(fake);
    let frameFor: number | null = null;
    fake.invoke = async (cmd, args) => {
      const result = await realInvoke(cmd, args);
      if (cmd === "plugin:event|listen") {
        frameFor = result as number;
        fake.emit(String(args.event), "early");
      }
      return result;
    };
    setTransport(fake);
    const got: unknown[] = [];
    await listen("job-state", (e) => got.push(e.payload));
    expect(frameFor).not.toBeNull();
    expect(got).toEqual(["early"]);
  });

  it("stops listening once", async () => {
    const fake = createFakeTransport();
    setTransport(fake);
    const got: unknown[] = [];
    const stop = await listen("x", (e) => got.push(e.payload));
    fake.emit("x", 1);
    stop();
    stop();
    await flush();
    fake.emit("x", 2);
    expect(got).toEqual([1]);
    expect(fake.calls.filter((c) => c.cmd === "plugin:event|unlisten")).toHaveLength(1);
  });
});

describe("close request", () => {
  it("destroys the window unless the handler prevents it", async () => {
    const fake = createFakeTransport({ "plugin:window|destroy": null });
    setTransport(fake);
    let prevent = true;
    await appWindow.onCloseRequested((e) => {
      if (prevent) e.preventDefault();
    });
    fake.emit("window-close-requested", null);
    await flush();
    expect(fake.calls.some((c) => c.cmd === "plugin:window|destroy")).toBe(false);
    prevent = false;
    fake.emit("window-close-requested", null);
    await flush();
    expect(fake.calls.filter((c) => c.cmd === "plugin:window|destroy")).toEqual([
      { cmd: "plugin:window|destroy", args: { label: "main" } },
    ]);
  });
});
