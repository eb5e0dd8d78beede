// Page errors and breadcrumbs of the real window reach the crash-reporting service through the
// native client: the page bridge script forwards them to the "sentry" plugin, which sends them
// with the native scope to the loopback service of support/envelope_recorder.js.

import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { after, before, describe, test } from "node:test";

import { startApp } from "./support/app.js";
import { EnvelopeRecorder, exceptionValue } from "./support/envelope_recorder.js";

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Throws `message` from a timer, so the page SDK sees an uncaught error.
async function throwInPage(app, message) {
  await app.driver.executeScript(`setTimeout(() => { throw new Error(arguments[0]); }, 0);`, message);
}

describe("page errors", () => {
  let recorder;
  let app;
  before(async () => {
    recorder = new EnvelopeRecorder();
    await recorder.start();
    app = await startApp();
    // The SDK is up once the page has its global.
    await app.driver.wait(async () => app.driver.executeScript("return typeof window.Sentry === 'object'"), 10000);
  });
  after(async () => {
    await app?.stop();
    await recorder?.stop();
  });

  test("a thrown error becomes one event, rewritten as a page event of the native release", async () => {
    const marker = `thrown-${randomUUID()}`;
    await throwInPage(app, marker);
    const events = await recorder.waitForEvents((e) => exceptionValue(e) === marker);
    await sleep(500);
    assert.equal(recorder.events((e) => exceptionValue(e) === marker).length, 1);
    const [event] = events;
    assert.equal(event.platform, "javascript");
    assert.equal(event.release, "morvat-desktop@0.1.0");
    assert.equal(event.dist, undefined);
    assert.ok(event.request, "the SDK adds the page request");
    assert.equal(event.request.headers?.["User-Agent"], undefined);
    assert.match(event.request.url, /^morvat:\/\/localhost\//);
  });

  test("breadcrumbs are forwarded to the native scope, those of page commands are not", async () => {
    const marker = `crumbs-${randomUUID()}`;
    // The filter: commands travel to ipc:// (or http(s)://localhost); the match is case-sensitive.
    await app.driver.executeScript(
      `const m = arguments[0];
       const add = (url, n) => Sentry.addBreadcrumb({ category: "fetch", message: m + "-" + n, data: url === undefined ? undefined : { url } });
       add("ipc://localhost/fetch_count_of_evaluations", "ipc");
       add("http://localhost/x", "http");
       add("https://localhost/x", "https");
       add("HTTP://localhost/x", "capital");
       add(undefined, "no-data");
       add(5, "url-not-text");
       console.log(m + "-console");`,
      marker,
    );
    // A real page command records its own (filtered) fetch breadcrumb.
    assert.equal((await app.invoke("plugin:app|version")).ok, true);
    await sleep(500);
    await throwInPage(app, marker);
    const [event] = await recorder.waitForEvents((e) => exceptionValue(e) === marker);
    assert.ok(event, "the error arrived");
    const crumbs = (event.breadcrumbs?.values ?? []).map((b) => b.message ?? "");
    const mine = crumbs.filter((m) => m.startsWith(marker)).map((m) => m.slice(marker.length + 1));
    assert.deepEqual(mine, ["capital", "no-data", "url-not-text", "console"]);
    for (const crumb of event.breadcrumbs.values) {
      const url = crumb.data?.url;
      assert.ok(!(typeof url === "string" && url.startsWith("ipc://")), `ipc breadcrumb forwarded: ${url}`);
    }
    const consoleCrumb = event.breadcrumbs.values.find((b) => b.message === `${marker}-console`);
    assert.equal(consoleCrumb.level, "info");
    assert.equal(consoleCrumb.category, "console");
  });

  test("an envelope with a byte attachment travels as bytes and keeps the attachment", async () => {
    const marker = `attached-${randomUUID()}`;
    await app.driver.executeScript(
      `Sentry.withScope((scope) => {
         scope.addAttachment({ filename: "bytes.bin", data: new Uint8Array([0, 1, 2, 10, 255]) });
         scope.addAttachment({ filename: "note.txt", data: "text\\nline", contentType: "text/plain" });
         Sentry.captureException(new Error(arguments[0]));
       });`,
      marker,
    );
    await recorder.waitForEvents((e) => exceptionValue(e) === marker);
    const envelope = recorder.envelopes.find((env) =>
      env.items.some((item) => item.headers.type === "event" && exceptionValue(item.json()) === marker),
    );
    assert.ok(envelope, "the event arrived");
    const attachments = envelope.items.filter((item) => item.headers.type === "attachment");
    assert.deepEqual(
      attachments.map((item) => [item.headers.filename, item.headers.content_type]),
      [["bytes.bin", undefined], ["note.txt", "text/plain"]],
    );
    assert.deepEqual([...attachments[0].payload], [0, 1, 2, 10, 255]);
    assert.equal(attachments[1].payload.toString("utf8"), "text\nline");
  });

  // Runs last in this window: it stops the page's forwarding for good.
  test("after a refused call the page forwards nothing more", async () => {
    const before = `before-${randomUUID()}`;
    await throwInPage(app, before);
    assert.equal((await recorder.waitForEvents((e) => exceptionValue(e) === before)).length, 1);

    // The native side refuses a breadcrumb level it does not know.
    await app.driver.executeScript(`Sentry.addBreadcrumb({ message: "refused", level: "verbose" });`);
    await sleep(500);
    const afterMarker = `after-${randomUUID()}`;
    await throwInPage(app, afterMarker);
    const delivered = await app.driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       Sentry.flush(2000).then(done, () => done("flush failed"));`,
    );
    assert.equal(delivered, true, "the SDK still believes everything was delivered");
    await sleep(1500);
    assert.equal(recorder.events((e) => exceptionValue(e) === afterMarker).length, 0);
  });
});

describe("release health", () => {
  let recorder;
  before(async () => {
    recorder = new EnvelopeRecorder();
    await recorder.start();
  });
  after(async () => {
    await recorder?.stop();
  });

  test("one start and close of the application sends its session, ended as exited", async () => {
    const app = await startApp();
    await app.stop();
    assert.equal(await app.exitCode(), 0);
    const sessions = recorder.envelopes.flatMap((envelope) =>
      envelope.items.filter((item) => item.headers.type === "session").map((item) => item.json()),
    );
    // The reporter process sends no session of its own unless the application crashed.
    assert.equal(sessions.length, 1, JSON.stringify(sessions));
    const [session] = sessions;
    assert.equal(session.status, "exited");
    assert.equal(session.init, true);
    assert.equal(session.errors, 0);
    assert.deepEqual(session.attrs, { release: "morvat-desktop@0.1.0", environment: "production" });
    assert.equal(recorder.events().length, 0);
  });
});
