// An in-page stand-in for the window shell's internals object: it records every command, answers
// from a per-command handler table, and delivers events to registered listeners the way the shell does.
import type { MorvatInternals } from "@/lib/bridge";

export type CommandHandler = (args: Record<string, unknown>) => unknown | Promise<unknown>;

export interface FakeBridge {
  calls: { cmd: string; args: Record<string, unknown> }[];
  // The joined bytes of every call sent in parts.
  bodies: Uint8Array[];
  handlers: Record<string, CommandHandler>;
  callbacks: Map<number, (payload: unknown) => void>;
  emit(event: string, payload: unknown): void;
  callsOf(cmd: string): Record<string, unknown>[];
  uninstall(): void;
}

export function installFakeBridge(handlers: Record<string, CommandHandler> = {}): FakeBridge {
  let nextCallback = 1;
  let nextEvent = 1;
  const callbacks = new Map<number, (payload: unknown) => void>();
  const listeners = new Map<number, { event: string; handler: number }>();
  const fake: FakeBridge = {
    calls: [],
    bodies: [],
    handlers: { ...handlers },
    callbacks,
    emit(event, payload) {
      for (const [id, listener] of listeners) {
        if (listener.event !== event) continue;
        callbacks.get(listener.handler)?.({ event, id, payload });
      }
    },
    callsOf(cmd) {
      return fake.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
    },
    uninstall() {
      delete window.__MORVAT_INTERNALS__;
    },
  };
  const answer = async (cmd: string, decoded: Record<string, unknown>) => {
    fake.calls.push({ cmd, args: decoded });
    if (cmd === "plugin:event|listen") {
      const id = nextEvent++;
      listeners.set(id, { event: decoded.event as string, handler: decoded.handler as number });
      return id;
    }
    if (cmd === "plugin:event|unlisten") {
      listeners.delete(decoded.eventId as number);
      return null;
    }
    const handler = fake.handlers[cmd];
    if (!handler) throw `Command ${cmd} not found`;
    return handler(decoded);
  };
  const internals: MorvatInternals = {
    async invoke(cmd, args = {}) {
      // Arguments cross the boundary as JSON text, as they do in the window.
      return answer(cmd, JSON.parse(JSON.stringify(args)) as Record<string, unknown>);
    },
    async invokeParts(cmd, parts, length) {
      // The parts joined are the JSON text of the arguments, at most `length` bytes long.
      const chunks = Array.from(parts, (part) => part.slice()); // copied as they come
      const size = chunks.reduce((sum, part) => sum + part.length, 0);
      if (size > length) throw `the parts hold ${size} bytes, more than the announced ${length}`;
      const joined = new Uint8Array(size);
      let at = 0;
      for (const part of chunks) {
        joined.set(part, at);
        at += part.length;
      }
      fake.bodies.push(joined);
      const text = new TextDecoder("utf-8", { fatal: true }).decode(joined);
      return answer(cmd, JSON.parse(text) as Record<string, unknown>);
    },
    transformCallback(fn) {
      const id = nextCallback++;
      callbacks.set(id, fn as (payload: unknown) => void);
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
    metadata: { currentWindow: { label: "main" } },
  };
  window.__MORVAT_INTERNALS__ = internals;
  return fake;
}
