import type { EventFrame, Transport } from "@/lib/shell/transport";

export type Answer = unknown | ((args: Record<string, unknown>) => unknown);

export interface FakeTransport extends Transport {
  calls: { cmd: string; args: Record<string, unknown> }[];
  answers: Map<string, Answer>;
  /** Sends an event to every listener registered for it. */
  emit(event: string, payload: unknown): void;
  listeners(event: string): number[];
}

/**
 * A transport that answers from a table (a function answer may throw or return a promise) and
 * delivers events like the shell does, by listener id.
 */
export function createFakeTransport(answers: Record<string, Answer> = {}): FakeTransport {
  let handler: (frame: EventFrame) => void = () => {};
  const registered = new Map<number, string>();
  let nextId = 100;
  const fake: FakeTransport = {
    kind: "http",
    calls: [],
    answers: new Map(Object.entries(answers)),
    async invoke(cmd, args) {
      fake.calls.push({ cmd, args });
      if (cmd === "plugin:event|listen") {
        const id = nextId++;
        registered.set(id, String(args.event));
        return id;
      }
      if (cmd === "plugin:event|unlisten") {
        registered.delete(Number(args.eventId));
        return null;
      }
      if (!fake.answers.has(cmd)) throw `Command ${cmd} not found`;
      const answer = fake.answers.get(cmd);
      return typeof answer === "function" ? await (answer as (a: Record<string, unknown>) => unknown)(args) : answer;
    },
    ready: () => Promise.resolve(),
    setFrameHandler(h) {
      handler = h;
    },
    emit(event, payload) {
      for (const [id, name] of registered) if (name === event) handler({ event, id, payload });
    },
    listeners(event) {
      return [...registered].filter(([, name]) => name === event).map(([id]) => id);
    },
  };
  return fake;
}

export const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
