import { transport, type EventFrame, type Transport } from "./transport";

/** Calls a command by name with one object of named arguments (empty when there are none). */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return transport().invoke(cmd, args) as Promise<T>;
}

export interface ShellEvent<T> {
  event: string;
  id: number;
  payload: T;
}

export type UnlistenFn = () => void;

// Listener ids are given by the shell; a frame can overtake the answer that tells us its id,
// so frames for ids not yet known wait here for a short while.
const handlers = new Map<number, (frame: EventFrame) => void>();
const early: EventFrame[] = [];
const EARLY_LIMIT = 256;
let wired: Transport | null = null;
let nextHandler = 1;

function wire(): Transport {
  const t = transport();
  if (wired !== t) {
    wired = t;
    handlers.clear();
    early.length = 0;
    t.setFrameHandler((frame) => {
      const h = handlers.get(frame.id);
      if (h) {
        h(frame);
      } else {
        early.push(frame);
        if (early.length > EARLY_LIMIT) early.shift();
      }
    });
  }
  return t;
}

/** Listens to an event; resolves with the function that stops listening. */
export async function listen<T>(event: string, callback: (e: ShellEvent<T>) => void): Promise<UnlistenFn> {
  const t = wire();
  await t.ready();
  const id = (await t.invoke("plugin:event|listen", { event, handler: nextHandler++ })) as number;
  const deliver = (frame: EventFrame) => {
    if (frame.event === event) callback({ event: frame.event, id: frame.id, payload: frame.payload as T });
  };
  handlers.set(id, deliver);
  for (let i = 0; i < early.length;) {
    if (early[i].id === id) {
      const [frame] = early.splice(i, 1);
      deliver(frame);
    } else {
      i++;
    }
  }
  let stopped = false;
  return () => {
    if (stopped) return;
    stopped = true;
    handlers.delete(id);
    t.invoke("plugin:event|unlisten", { event, eventId: id }).catch(() => {});
  };
}
