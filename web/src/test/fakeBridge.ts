// An in-page stand-in for the window shell's internals object: it records every command, answers
// from a per-command handler table, and delivers events to registered listeners the way the shell does.
import type { MorvatInternals } from "@/lib/bridge";

export type CommandHandler = (args: Record<string, unknown>) => unknown | Promise<unknown>;

export interface FakeBridge {
  calls: { cmd: string; args: Record<string, unknown> }[];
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
  const internals: MorvatInternals = {
    async invoke(cmd, args = {}) {
      // Arguments cross the boundary as JSON text, as they do in the window.
      const decoded = JSON.parse(JSON.stringify(args)) as Record<string, unknown>;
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
