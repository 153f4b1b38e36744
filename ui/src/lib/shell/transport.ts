// The one channel to the back end: the window's native bridge, or the test host's HTTP endpoints.

export interface EventFrame {
  event: string;
  id: number;
  payload: unknown;
}

export interface Transport {
  readonly kind: "window" | "http" | "none";
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  /** Resolves once frames can be delivered (the HTTP event stream is open). */
  ready(): Promise<void>;
  setFrameHandler(handler: (frame: EventFrame) => void): void;
}

interface NativeBridge {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  /** The window's bridge is frozen: frames reach the page through `subscribe`. */
  subscribe?: (fn: (frame: unknown) => void) => () => void;
  onEvent?: (frame: EventFrame) => void;
}

declare global {
  interface Window {
    __TESSARY__?: NativeBridge;
  }
}

const IPC_ORIGIN = "http://ipc.localhost";

/** A rejected call carries one string, like the back end's own failures. */
function failureText(value: unknown): string {
  if (typeof value === "string") return value;
  if (value instanceof Error) return value.message;
  try {
    return JSON.stringify(value);
  } catch {
    return String(value);
  }
}

function parseFrame(data: unknown): EventFrame | null {
  let frame: unknown = data;
  if (typeof data === "string") {
    try {
      frame = JSON.parse(data);
    } catch {
      return null;
    }
  }
  if (!frame || typeof frame !== "object") return null;
  const f = frame as Partial<EventFrame>;
  if (typeof f.event !== "string" || typeof f.id !== "number") return null;
  return { event: f.event, id: f.id, payload: f.payload ?? null };
}

export function createWindowTransport(bridge: NativeBridge): Transport {
  let handler: (frame: EventFrame) => void = () => {};
  const receive = (raw: unknown) => {
    const frame = parseFrame(raw);
    if (frame) handler(frame);
  };
  if (typeof bridge.subscribe === "function") bridge.subscribe(receive);
  else bridge.onEvent = receive;
  return {
    kind: "window",
    invoke: (cmd, args) =>
      Promise.resolve()
        .then(() => bridge.invoke(cmd, args))
        .catch((err: unknown) => Promise.reject(failureText(err))),
    ready: () => Promise.resolve(),
    setFrameHandler(h) {
      handler = h;
    },
  };
}

export function createHttpTransport(token: string, origin = IPC_ORIGIN): Transport {
  let handler: (frame: EventFrame) => void = () => {};
  let opened: Promise<void> | null = null;

  const openStream = (): Promise<void> => {
    if (opened) return opened;
    opened = new Promise<void>((resolve, reject) => {
      const source = new EventSource(`${origin}/events?token=${encodeURIComponent(token)}`);
      let isOpen = false;
      source.onopen = () => {
        isOpen = true;
        resolve();
      };
      source.onerror = () => {
        if (!isOpen) {
          source.close();
          opened = null;
          reject("Event stream unavailable");
        }
      };
      source.onmessage = (message: MessageEvent) => {
        const frame = parseFrame(message.data);
        if (frame) handler(frame);
      };
    });
    return opened;
  };

  return {
    kind: "http",
    async invoke(cmd, args) {
      let response: Response;
      try {
        response = await fetch(`${origin}/invoke`, {
          method: "POST",
          headers: { "Content-Type": "application/json", "X-Tessary-Token": token },
          body: JSON.stringify({ cmd, args }),
        });
      } catch (err) {
        throw failureText(err);
      }
      let envelope: { ok?: boolean; value?: unknown; error?: unknown };
      try {
        envelope = await response.json();
      } catch {
        throw `Invalid reply (HTTP ${response.status})`;
      }
      if (envelope.ok === true) return envelope.value ?? null;
      throw failureText(envelope.error ?? `HTTP ${response.status}`);
    },
    ready: openStream,
    setFrameHandler(h) {
      handler = h;
    },
  };
}

export function createNoTransport(): Transport {
  return {
    kind: "none",
    invoke: (cmd) => Promise.reject(`Command ${cmd} cannot reach the application`),
    ready: () => Promise.reject("Event stream unavailable"),
    setFrameHandler() {},
  };
}

function detectTransport(): Transport {
  if (typeof window === "undefined") return createNoTransport();
  if (window.__TESSARY__ && typeof window.__TESSARY__.invoke === "function") {
    return createWindowTransport(window.__TESSARY__);
  }
  const token = new URLSearchParams(window.location.search).get("ipc");
  if (token) return createHttpTransport(token);
  return createNoTransport();
}

let current: Transport | null = null;

export function transport(): Transport {
  if (!current) current = detectTransport();
  return current;
}

/** Replaces the transport (tests). */
export function setTransport(next: Transport | null): void {
  current = next;
}
