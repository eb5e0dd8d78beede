// A crash-reporting service on loopback for the end-to-end tests: records every envelope the
// application posts. It listens on a free port; an application started with
// startApp({ crashDsn: recorder.dsn }) reports to it and to nothing else, so two test runs on one
// machine never see each other's envelopes.

import http from "node:http";

import { STEP_MS, waitFor } from "./wait.js";

const PROJECT_KEY = "0123456789abcdef0123456789abcdef";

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
      this.server.listen(0, "127.0.0.1", resolve);
    });
  }

  // The service address to hand to the application (valid once started).
  get dsn() {
    return `http://${PROJECT_KEY}@127.0.0.1:${this.server.address().port}/42`;
  }

  // Every recorded item of `type` ("session", "attachment", ...), in arrival order.
  items(type) {
    return this.envelopes.flatMap((envelope) => envelope.items.filter((item) => item.headers.type === type));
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

  // Waits until `count` matching events arrived and answers them; fails after the deadline.
  async waitForEvents(match, count = 1, timeoutMs = STEP_MS) {
    return waitFor(`${count} matching event(s)`, () => {
      const found = this.events(match);
      return found.length >= count && found;
    }, timeoutMs);
  }
}

// The message of an event's first exception.
export function exceptionValue(event) {
  return event?.exception?.values?.[0]?.value ?? "";
}
