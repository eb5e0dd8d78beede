// A crash-reporting service on loopback for the end-to-end tests: records every envelope the
// application posts. It listens on the port of the test build's MORVAT_SENTRY_DSN
// (scripts/test configures http://<key>@127.0.0.1:47913/42).

import http from "node:http";

export const RECORDER_PORT = 47913;

// Splits an envelope (a Buffer) into its header and items; payloads stay Buffers.
export function parseEnvelope(bytes) {
  let pos = bytes.indexOf(0x0a);
  if (pos < 0) pos = bytes.length;
  const headers = JSON.parse(bytes.subarray(0, pos).toString("utf8"));
  pos += 1;
  const items = [];
  while (pos < bytes.length) {
    let end = bytes.indexOf(0x0a, pos);
    if (end < 0) end = bytes.length;
    const itemHeaders = JSON.parse(bytes.subarray(pos, end).toString("utf8"));
    const start = end + 1;
    let stop;
    if (typeof itemHeaders.length === "number") {
      stop = start + itemHeaders.length;
    } else {
      stop = bytes.indexOf(0x0a, start);
      if (stop < 0) stop = bytes.length;
    }
    const payload = bytes.subarray(start, stop);
    items.push({ headers: itemHeaders, payload, json: () => JSON.parse(payload.toString("utf8")) });
    pos = stop + 1;
  }
  return { headers, items };
}

export class EnvelopeRecorder {
  constructor() {
    this.envelopes = [];
    this.server = http.createServer((request, response) => {
      const chunks = [];
      request.on("data", (chunk) => chunks.push(chunk));
      request.on("end", () => {
        this.envelopes.push(parseEnvelope(Buffer.concat(chunks)));
        response.writeHead(200, { "Content-Type": "application/json" });
        response.end("{}");
      });
    });
  }

  start() {
    return new Promise((resolve, reject) => {
      this.server.once("error", reject);
      this.server.listen(RECORDER_PORT, "127.0.0.1", resolve);
    });
  }

  stop() {
    return new Promise((resolve) => this.server.close(() => resolve()));
  }

  // Every recorded event (parsed) for which `match(event)` holds.
  events(match = () => true) {
    const found = [];
    for (const envelope of this.envelopes) {
      for (const item of envelope.items) {
        if (item.headers.type === "event") {
          const event = item.json();
          if (match(event)) found.push(event);
        }
      }
    }
    return found;
  }

  // Waits until `count` matching events arrived (or the time-out passed); answers them.
  async waitForEvents(match, count = 1, timeoutMs = 10000) {
    const deadline = Date.now() + timeoutMs;
    while (Date.now() < deadline) {
      const found = this.events(match);
      if (found.length >= count) return found;
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    return this.events(match);
  }
}

// The message of an event's first exception.
export function exceptionValue(event) {
  return event?.exception?.values?.[0]?.value ?? "";
}
