// The pages' only door to the native side. The window shell defines `window.__MORVAT_INTERNALS__`
// in a script that runs before any page script; everything here goes through it.
//
// Commands: `invoke(cmd, args)` resolves with the parsed JSON answer and rejects with the parsed JSON
// rejection value (a string for every error text). `invokeBody(cmd, body)` does the same for
// arguments whose JSON text was prepared as bytes (see jsonBody.ts): the shell takes them in parts,
// so that a request carrying a large file is never one string on either side.
// Events: `listen` registers a handler that the shell calls with `{ event, id, payload }`.
// Channels: a `Channel` travels inside command arguments as "__CHANNEL__:<callback id>"; the native side
// calls it with `{ message, index }`, index counting from 0.

import type { JsonBody } from "./jsonBody";

export interface MorvatInternals {
  invoke(cmd: string, args?: object): Promise<unknown>;
  invokeParts(cmd: string, parts: Iterable<Uint8Array>, length: number): Promise<unknown>;
  transformCallback(fn: (payload: never) => void, once?: boolean): number;
  unregisterCallback(id: number): void;
  metadata: { currentWindow: { label: string } };
}

declare global {
  interface Window {
    __MORVAT_INTERNALS__?: MorvatInternals;
  }
}

function internals(): MorvatInternals {
  const bridge = typeof window === "undefined" ? undefined : window.__MORVAT_INTERNALS__;
  if (!bridge) {
    // Outside the application window (a plain browser, the static build) there is no native side.
    throw new Error("The Morvat window bridge is not available");
  }
  return bridge;
}

export function invoke<T = unknown>(cmd: string, args: object = {}): Promise<T> {
  try {
    return internals().invoke(cmd, args) as Promise<T>;
  } catch (error) {
    return Promise.reject(error);
  }
}

export function invokeBody<T = unknown>(cmd: string, body: JsonBody): Promise<T> {
  try {
    return internals().invokeParts(cmd, body.parts, body.length) as Promise<T>;
  } catch (error) {
    return Promise.reject(error);
  }
}

export interface BridgeEvent<T> {
  event: string;
  id: number;
  payload: T;
}

export type EventHandler<T> = (event: BridgeEvent<T>) => void;

// Event id -> callback id, so that unlisten can also drop the page-side callback.
const listenerCallbacks = new Map<number, number>();

export async function listen<T>(event: string, handler: EventHandler<T>): Promise<number> {
  const bridge = internals();
  const handlerId = bridge.transformCallback(handler as (payload: never) => void);
  let eventId: number;
  try {
    eventId = await invoke<number>("plugin:event|listen", {
      event,
      target: { kind: "Any" },
      handler: handlerId,
    });
  } catch (error) {
    bridge.unregisterCallback(handlerId);
    throw error;
  }
  listenerCallbacks.set(eventId, handlerId);
  return eventId;
}

export async function unlisten(event: string, eventId: number): Promise<void> {
  const handlerId = listenerCallbacks.get(eventId);
  listenerCallbacks.delete(eventId);
  if (handlerId !== undefined) internals().unregisterCallback(handlerId);
  await invoke("plugin:event|unlisten", { event, eventId });
}

// A stream of messages from one native call (such as download progress). Messages are handed to
// `onmessage` in index order even if the native side's calls arrive out of order.
export class Channel<T = unknown> {
  readonly id: number;
  #onmessage: (message: T) => void = () => {};
  #nextIndex = 0;
  #pending = new Map<number, T>();

  constructor(onmessage?: (message: T) => void) {
    if (onmessage) this.#onmessage = onmessage;
    this.id = internals().transformCallback(((raw: { message: T; index: number }) => {
      this.#receive(raw.message, raw.index);
    }) as (payload: never) => void);
  }

  set onmessage(handler: (message: T) => void) {
    this.#onmessage = handler;
  }

  get onmessage(): (message: T) => void {
    return this.#onmessage;
  }

  #receive(message: T, index: number) {
    if (index < this.#nextIndex) return;
    this.#pending.set(index, message);
    while (this.#pending.has(this.#nextIndex)) {
      const next = this.#pending.get(this.#nextIndex) as T;
      this.#pending.delete(this.#nextIndex);
      this.#nextIndex += 1;
      this.#onmessage(next);
    }
  }

  toJSON(): string {
    return `__CHANNEL__:${this.id}`;
  }
}
