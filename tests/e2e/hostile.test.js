// Hostile page input in the real window: command bodies nested far deeper than any page writes
// are refused with a text that names the limit (crash-reporting content is dropped and answered
// with null instead, so that the page keeps forwarding), and the application keeps answering; a
// flood of search uploads that never finish is refused past the few that are read at a time, and
// parts sent after an upload's last part are refused without touching the search.

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { appDataDir, startApp } from "./support/app.js";
import { waitFor } from "./support/wait.js";

// Posts a body built in the page, the way the page bridge posts commands, and answers the status
// with the answer's text. The bodies are built there: a 100,000-deep value would not survive
// being handed through WebDriver or JSON.stringify.
async function postNested(app, command, kind) {
  return app.driver.executeAsyncScript(
    `const [command, kind, done] = arguments;
     const deep = (levels) => "[".repeat(levels) + "]".repeat(levels);
     const event = '{"extra":{"x":' + deep(100000) + '}}';
     const bodies = {
       emit: () => '{"event":"deep","payload":' + deep(100000) + '}',
       breadcrumb: () => '{"breadcrumb":{"message":"m","data":{"x":' + deep(60000) + '}}}',
       envelope: () => JSON.stringify({
         envelope: '{"event_id":"0123456789abcdef0123456789abcdef"}\\n' +
           '{"type":"event","length":' + event.length + '}\\n' + event,
       }),
       search: () => '{"payload":{"x":' + deep(100000) + '}}',
     };
     const body = bodies[kind]();
     fetch("ipc://localhost/" + encodeURIComponent(command), {
       method: "POST",
       body,
       headers: { "Content-Type": "text/plain;charset=UTF-8" },
     }).then(
       (response) => response.text().then((text) => done({ status: response.status, text, size: body.length })),
       (error) => done({ status: 0, text: String(error), size: body.length }),
     );`,
    command,
    kind,
  );
}

describe("deeply nested command bodies", () => {
  let app;
  before(async () => {
    app = await startApp();
  });
  after(async () => {
    await app?.stop();
  });

  // `status` and `answer`: the HTTP status and the JSON value of the answer.
  const refused = (reason) => ({ status: 400, answer: reason });
  const dropped = { status: 200, answer: null };
  const cases = [
    {
      name: "an event payload nested 100,000 deep",
      command: "plugin:event|emit",
      kind: "emit",
      ...refused("invalid args `args` for command `plugin:event|emit`: JSON nested deeper than 128 levels"),
    },
    { name: "breadcrumb data nested 60,000 deep", command: "plugin:sentry|breadcrumb", kind: "breadcrumb", ...dropped },
    { name: "an envelope whose event is nested 100,000 deep", command: "plugin:sentry|envelope", kind: "envelope", ...dropped },
    {
      name: "a search payload nested 100,000 deep",
      command: "morvat_search",
      kind: "search",
      ...refused(
        "invalid args `payload` for command `morvat_search`: JSON nested deeper than 128 levels at line 1 column 143",
      ),
    },
  ];

  for (const c of cases) {
    test(`${c.name} is answered ${c.status} and the application goes on`, async () => {
      const answer = await postNested(app, c.command, c.kind);
      assert.ok(answer.size >= 120000, `the body was ${answer.size} bytes`);
      assert.equal(answer.status, c.status, answer.text);
      assert.equal(JSON.parse(answer.text), c.answer);

      // Still alive: a service command and one of the application's own commands answer.
      assert.deepEqual(await app.invoke("plugin:app|version"), { ok: true, value: "0.5.9" });
      const count = await app.invoke("fetch_count_of_evaluations");
      assert.equal(count.ok, true, JSON.stringify(count));
    });
  }
});

// The number of threads of process `pid`.
function threadCount(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, "utf8");
  return Number(/^Threads:\s+(\d+)/m.exec(status)[1]);
}

// Defines `window.postPart(query, body)` in the page: one raw request to the search's address,
// answering [status, parsed answer] (status 0 and the error text when the request failed).
const DEFINE_POST_PART = `
  window.postPart = (query, body) =>
    fetch("ipc://localhost/morvat_search?" + query, {
      method: "POST",
      body,
      headers: { "Content-Type": "text/plain;charset=UTF-8" },
    }).then(
      async (response) => [response.status, JSON.parse(await response.text())],
      (error) => [0, String(error)],
    );`;

const SETTINGS = { window_range: 25, window_shift: 1, minimal_score: 1.5, maximal_score: 3, angle: 30 };
const CAP = "Command morvat_search: too many uploads at once (at most 4 are read at a time)";

describe("hostile search uploads", () => {
  let app;
  before(async () => {
    app = await startApp();
  });
  after(async () => {
    await app?.stop();
  });

  test("a flood of uploads that never finish is refused past four, with no thread each", async () => {
    const pid = await app.pid();
    const threadsBefore = threadCount(pid);
    const answers = await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      ${DEFINE_POST_PART}
      const stamp = Date.now().toString(36);
      // Part 0 of each, never a last part: each upload would wait for the rest.
      Promise.all(Array.from({ length: 300 }, (_, i) =>
        postPart("upload=flood" + i + "x" + stamp + "&part=0", '{"payload":{"input_string":"'))).then(done);`);
    const taken = answers.filter(([status, value]) => status === 200 && value === null);
    const refused = answers.filter(([status, value]) => status === 400 && value === CAP);
    assert.equal(taken.length, 4, JSON.stringify(answers.filter(([status]) => status !== 400)));
    assert.equal(refused.length, 296);
    // Four readers wait for the rest of their uploads; the web engine's own workers come and go.
    const threadsDuring = threadCount(pid);
    assert.ok(threadsDuring <= threadsBefore + 24, `${threadsBefore} threads before, ${threadsDuring} during the flood`);

    // While the four are open a search is refused too; once the page is reloaded they are given
    // up and searching works again.
    const blocked = await app.invoke("morvat_search", { payload: { ...SETTINGS, input_string: "GGGTTAGGG" } });
    assert.deepEqual(blocked, { ok: false, error: CAP });
    await app.driver.navigate().refresh();
    await waitFor(
      "the page to load again",
      async () => (await app.driver.executeScript("return document.readyState")) === "complete",
    );
    const searched = await app.invoke("morvat_search", { payload: { ...SETTINGS, input_string: "GGGTTAGGG" } });
    assert.deepEqual(searched, { ok: true, value: "Successfully saved" });
  });

  test("parts sent after the last one are refused; the search answers once and stores its own bytes", async () => {
    // Three uploads, each with a last part of a few megabytes (read over many main-loop turns)
    // and, right after it, the parts of a misbehaving script: a part past the last, the last part
    // again with the same bytes, and part 0 again. Whatever order they arrive in, each is answered
    // once, none joins the body, and the search's answer goes to one last part.
    for (let round = 0; round < 3; round += 1) {
      const fileId = `after-last-${round}.fasta`;
      const outcome = await app.driver.executeAsyncScript(`
        const [fileId, settings, done] = arguments;
        ${DEFINE_POST_PART}
        const text = JSON.stringify({ payload: { ...settings, input_string: "", file_id: fileId, file: "@",
          min_position: 0, max_position: 10 } });
        const [head, tail] = text.split('"@"');
        const encoder = new TextEncoder();
        const first = encoder.encode(head + "[" + "71,".repeat(1000));
        const last = encoder.encode("71,".repeat(1999999) + "71]" + tail);
        const token = "late" + Date.now().toString(36) + Math.random().toString(36).slice(2, 8);
        (async () => {
          const out = { first: await postPart("upload=" + token + "&part=0", first) };
          const pending = {
            last: postPart("upload=" + token + "&part=1&last", last),
            past: postPart("upload=" + token + "&part=2", encoder.encode("9]}")),
            lastAgain: postPart("upload=" + token + "&part=1&last", last),
            firstAgain: postPart("upload=" + token + "&part=0", first),
          };
          for (const [key, answer] of Object.entries(pending)) out[key] = await answer;
          out.afterwards = await postPart("upload=" + token + "&part=3&last", encoder.encode("}"));
          out.token = token;
          done(out);
        })();`, fileId, SETTINGS);
      const { token } = outcome;
      const pastLast = `Command morvat_search: part 2 of upload ${token} came after its last part, part 1`;
      const twice = (index) => `Command morvat_search: part ${index} of upload ${token} arrived twice`;
      const ended = `Command morvat_search: upload ${token} has ended; no more parts are taken`;
      const context = JSON.stringify(outcome);

      assert.deepEqual(outcome.first, [200, null], context);
      // One of the two identical last parts carries the search's answer, the other is refused.
      const lasts = [outcome.last, outcome.lastAgain];
      assert.equal(lasts.filter((a) => a[0] === 200 && a[1] === "Successfully saved").length, 1, context);
      const other = lasts.find((a) => a[0] !== 200);
      assert.ok(other && other[0] === 400 && [twice(1), ended].includes(other[1]), context);
      assert.equal(outcome.past[0], 400, context);
      assert.ok([pastLast, ended].includes(outcome.past[1]), context);
      assert.equal(outcome.firstAgain[0], 400, context);
      assert.ok([twice(0), ended].includes(outcome.firstAgain[1]), context);
      assert.deepEqual(outcome.afterwards, [400, ended], context);

      const stored = fs.readFileSync(path.join(appDataDir(app.dataHome), fileId));
      assert.equal(stored.length, 2001000);
      assert.ok(stored.every((b) => b === 71));
    }
  });
});
