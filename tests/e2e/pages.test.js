// The pages in the real application window: search, results, history and run details, driven the
// way a user works through WebKitWebDriver. Screenshots of the three pages go to
// $MORVAT_BUILD_DIR/e2e-screenshots.

import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { By, Key, until } from "selenium-webdriver";

import { appDataDir, startApp } from "./support/app.js";
import { STEP_MS, waitFor } from "./support/wait.js";

// G-rich and C-rich stretches with hairpin-forming pieces: both tabs get hits and some are flagged.
const SEQUENCE = "GGGTTAGGGTTAGGGTTAGGGCCCTAACCCTAACCCTAACCCGCGAATTCGCGATCGGGAGCTCCC".repeat(3);
const RED = "rgb(220, 38, 38)";
const TEAL = "rgb(13, 148, 136)";

const screenshotDir = () => {
  const dir = path.join(process.env.MORVAT_BUILD_DIR ?? os.tmpdir(), "e2e-screenshots");
  fs.mkdirSync(dir, { recursive: true });
  return dir;
};

function button(text) {
  return By.xpath(`//button[normalize-space(.)=${JSON.stringify(text)}]`);
}

// Helpers bound to one application session.
function pageTools(app) {
  const driver = app.driver;
  const tools = {
    find: (locator) => driver.wait(until.elementLocated(locator), STEP_MS),
    click: async (locator) => (await tools.find(locator)).click(),
    script: (source, ...args) => driver.executeScript(source, ...args),
    // The table card's body rows as text (one entry per row); the results table is the page's first table.
    tableRows: () =>
      tools.script(`const t = document.querySelector("table");
        return t ? [...t.tBodies[0].rows].map((r) => r.textContent) : null;`),
    waitFor,
    // Waits until the page answers `expected` (compared as JSON) from `read`; answers it.
    waitForValue: async (what, read, expected) => {
      let last;
      try {
        await waitFor(what, async () => {
          last = await read();
          return JSON.stringify(last) === JSON.stringify(expected);
        });
      } catch (error) {
        // Show what the page answered last: that is what the assertion would have seen.
        assert.deepEqual(last, expected, error.message);
      }
      return last;
    },
    // Waits until the chart has stopped changing (its line drawn, its animation over).
    chartSettled: () => {
      let previous = null;
      return waitFor("the chart to settle", async () => {
        const now = await tools.script(`const c = document.querySelector(".recharts-wrapper"); return c ? c.innerHTML : null;`);
        const settled = now !== null && now === previous;
        previous = now;
        return settled;
      });
    },
    // The toast's text, or null while none shows.
    toast: () => tools.script(`const t = document.querySelector('[role="alert"]'); return t ? t.textContent : null;`),
    // From now on the page notes each text the toast shows (toastTexts answers them), so that a
    // poll late on a busy machine cannot miss a toast that has come and gone.
    noteToasts: () =>
      tools.script(`window.__toastTexts = [];
        window.__toastObserver ??= new MutationObserver(() => {
          const t = document.querySelector('[role="alert"]');
          if (t && t.textContent !== window.__toastTexts.at(-1)) window.__toastTexts.push(t.textContent);
        });
        window.__toastObserver.observe(document.body, { childList: true, subtree: true, characterData: true });`),
    toastTexts: () => tools.script("return window.__toastTexts"),
    // Marks the document; a full reload loses the mark, in-window navigation keeps it.
    markDocument: () => tools.script("window.__documentMark = 'kept';"),
    documentMarkKept: async () => (await tools.script("return window.__documentMark ?? null")) === "kept",
    screenshot: (name) => app.screenshot(path.join(screenshotDir(), `${name}.png`)),
    // Every resource the document fetched, by URL.
    resourceUrls: () => tools.script(`return performance.getEntriesByType("resource").map((e) => e.name)`),
    typeSequence: async (text) => {
      const box = await tools.find(By.css('textarea[placeholder="Write own sequence"]'));
      await box.clear();
      await box.sendKeys(text);
    },
    setNumber: async (label, value) => {
      const input = await tools.find(By.xpath(`//label[normalize-space(text())=${JSON.stringify(label)}]//input`));
      await input.click();
      await input.sendKeys(Key.chord(Key.CONTROL, "a"), Key.BACK_SPACE);
      if (value !== "") await input.sendKeys(value);
    },
    search: () => tools.click(button("Search")),
  };
  return tools;
}

function assertOwnOrigins(urls) {
  const foreign = urls.filter((url) => !url.startsWith("morvat://localhost/") && !url.startsWith("ipc://localhost/"));
  assert.deepEqual(foreign, [], "every page request stays on the app's own origins");
}

describe("search page and results", () => {
  let app;
  let page;
  before(async () => {
    app = await startApp();
    page = pageTools(app);
  });
  after(async () => {
    await app?.stop();
  });

  test("starts empty and uses Inter for its text", async () => {
    await page.waitForValue("the empty results table", page.tableRows, ["---"]);
    const fonts = await app.driver.executeAsyncScript(`const done = arguments[0];
      document.fonts.ready.then(() => done({
        check: document.fonts.check("16px Inter"),
        loaded: [...document.fonts].filter((f) => f.family.replace(/"/g, "") === "Inter" && f.status === "loaded").length,
        body: getComputedStyle(document.body).fontFamily,
      }));`);
    assert.equal(fonts.check, true);
    assert.ok(fonts.loaded >= 1, "an Inter subset has loaded");
    assert.match(fonts.body, /^Inter, "Inter Fallback"/);
  });

  test("a typed sequence with the defaults is searched and its hits show once the search finishes", async () => {
    await page.typeSequence(SEQUENCE + "\n");
    // The line feed is dropped as it is typed: the box never holds more than the sequence.
    await page.waitForValue("the typed sequence", () => page.script(`return document.querySelector("textarea").value`), SEQUENCE);
    await page.search();
    await page.waitFor("the first hits", async () => {
      const rows = await page.tableRows();
      return rows && rows.length > 0 && rows[0] !== "---";
    });
    const runDate = await page.waitFor("the run date", () =>
      page.script(`const d = document.querySelector('[data-testid="run-date"]'); return d && d.textContent`),
    );
    assert.match(runDate, /^\d{1,2} [A-Z][a-z]+ \d{4}( at|,) \d{2}:\d{2}$/);
    assert.deepEqual(await app.invoke("fetch_count_of_evaluations"), { ok: true, value: 1 });
    await page.chartSettled();
    await page.screenshot("search");
    await page.script(`document.querySelector("section").scrollIntoView()`);
    await page.screenshot("search-results");
    await page.script(`window.scrollTo(0, 0)`);
  });

  test("a new search refreshes the results; the G and C tabs colour their letters and show palindromes", async () => {
    // Palindromes need windows of 20 or more characters.
    const before = await page.tableRows();
    await page.setNumber("Window Range", "20");
    await page.setNumber("Window Shift", "1");
    await page.search();
    await page.waitFor("the second run's rows", async () => JSON.stringify(await page.tableRows()) !== JSON.stringify(before));
    assert.deepEqual(await app.invoke("fetch_count_of_evaluations"), { ok: true, value: 2 });
    const letterColours = (letter) =>
      page.script(
        `return [...document.querySelectorAll("table tbody td:nth-child(2) span.font-bold")]
           .filter((s) => s.textContent === arguments[0]).map((s) => getComputedStyle(s).color)`,
        letter,
      );
    await page.click(button("G Score"));
    const g = await page.waitFor("the G rows", async () => {
      const colours = await letterColours("G");
      return colours.length > 0 && colours;
    });
    assert.ok(g.every((c) => c === RED), `G letters are bold red: ${g}`);
    assert.deepEqual(await letterColours("C"), []);
    const gBadges = await page.script(`return [...document.querySelectorAll("table tbody span")].filter((s) => s.textContent === "Palindrome").length`);

    await page.click(button("C Score"));
    const c = await page.waitFor("the C rows", async () => {
      const colours = await letterColours("C");
      return colours.length > 0 && colours;
    });
    assert.ok(c.every((colour) => colour === TEAL), `C letters are bold teal: ${c}`);
    assert.deepEqual(await letterColours("G"), []);
    const cBadges = await page.script(`return [...document.querySelectorAll("table tbody span")].filter((s) => s.textContent === "Palindrome").length`);
    assert.ok(gBadges > 0 && cBadges > 0, `palindrome badges on both tabs (G ${gBadges}, C ${cBadges})`);
    await page.click(button("G Score"));
  });

  test("paging and page size change the rows asked for", async () => {
    const total = (await app.invoke("fetch_latest_results", { limit: 1, offset: 0 })).value.total_results;
    assert.ok(total > 10, `the run has ${total} rows, enough for two pages of 10`);
    const select = await page.find(By.css("#entries-per-page"));
    await select.findElement(By.css('option[value="10"]')).click();
    await page.waitFor("two page controls", async () => (await app.driver.findElements(button("2"))).length === 2);
    const currentPage = () => page.script(`return document.querySelector('[aria-current="page"]').textContent`);
    await page.waitForValue("page 1 shown as current", currentPage, "1");
    const firstPage = await page.waitFor("10 rows", async () => {
      const rows = await page.tableRows();
      return rows && rows.length === 10 && rows;
    });
    await page.click(button("Next"));
    await page.waitFor("page 2", async () => (await currentPage()) === "2");
    await page.waitFor("other rows", async () => JSON.stringify(await page.tableRows()) !== JSON.stringify(firstPage));
    const secondPositions = await page.script(
      `return [...document.querySelector("table").tBodies[0].rows].map((r) => Number(r.cells[0].textContent))`,
    );
    const firstLast = Number(firstPage.at(-1).match(/^\d+/)[0]);
    assert.ok(secondPositions.every((p) => Number.isNaN(p) || p > firstLast), "page 2 continues after page 1");

    await (await page.find(By.css("#entries-per-page"))).findElement(By.css('option[value="500"]')).click();
    await page.waitFor("one page", async () => (await currentPage()) === "1");
    await page.waitForValue(
      "both page-size choices at 500",
      () => page.script(`return [...document.querySelectorAll("#entries-per-page, #table-entries-per-page")].map((s) => s.value)`),
      ["500", "500"],
    );
  });

  // [case, the clicked point's first source, the tab to start from]
  const pointClicks = [
    ["a G point on the G tab", "scoreG", "G Score"],
    ["a C point while the G tab is shown switches to the C tab", "scoreC", "G Score"],
  ];
  for (const [name, source, startTab] of pointClicks) {
    test(`clicking a chart point marks its table row and centres it: ${name}`, async () => {
      await (await page.find(By.css("#entries-per-page"))).findElement(By.css('option[value="50"]')).click();
      await page.click(button(startTab));
      // The chart's points in drawing order, each with the source of its first row.
      const rows = (await app.invoke("fetch_latest_results", { limit: 50, offset: 0 })).value.scores;
      const firstSource = new Map();
      for (const row of rows) if (!firstSource.has(row.position)) firstSource.set(row.position, row.source);
      const points = [...firstSource.entries()].sort((a, b) => a[0] - b[0]);
      // The chart of this page of 50, not the one of the page size before.
      await page.waitForValue(
        "the chart's points of the first 50 rows",
        () => page.script(`return document.querySelectorAll(".score-dot").length`),
        points.length,
      );
      await page.chartSettled();
      // The middle one of such points: its row sits well below the chart, so marking it has to
      // scroll, and has enough page below it to be centred.
      const candidates = points.flatMap(([, s], i) => (s === source ? [i] : []));
      assert.ok(candidates.length > 0, `the page has a point whose first row is ${source}`);
      const index = candidates[Math.floor(candidates.length / 2)];
      const dot = (await app.driver.findElements(By.css(".score-dot")))[index];
      await page.script(`window.scrollTo(0, 0); arguments[0].scrollIntoView({ block: "center" })`, dot);
      await app.driver.actions().move({ origin: dot }).perform();
      const label = await page.waitFor("the tooltip", async () =>
        page.script(`const l = document.querySelector(".recharts-tooltip-label"); return (l && l.textContent) || false`),
      );
      assert.equal(label.trim(), String(points[index][0]));
      await app.driver.actions().click().perform();
      const marked = await page.waitFor("a marked row", async () =>
        page.script(`const r = document.querySelector('tr[data-marked="true"]'); return r ? r.dataset.position : false`),
      );
      assert.equal(marked, label.trim());
      await page.waitForValue(
        "the point's tab to be the active one",
        () =>
          page.script(
            `return getComputedStyle([...document.querySelectorAll("button")].find((b) => b.textContent === arguments[0])).backgroundColor`,
            source === "scoreG" ? "G Score" : "C Score",
          ),
        "rgb(15, 118, 110)",
      );
      await page.waitForValue(
        "the marked row's background",
        () => page.script(`return getComputedStyle(document.querySelector('tr[data-marked="true"]')).backgroundColor`),
        "rgb(243, 244, 246)",
      );
      assert.equal(await page.script(`return document.querySelectorAll('tr[data-marked="true"]').length`), 1);
      await page.waitFor("the row centred", async () =>
        page.script(`const b = document.querySelector('tr[data-marked="true"]').getBoundingClientRect();
          return Math.abs((b.top + b.bottom) / 2 - innerHeight / 2) < 40;`),
      );
    });
  }

  // How long the toast stays is for the pages' unit tests, whose clock is their own.
  test("a validation error shows in the toast, goes away and sends nothing", async () => {
    await page.setNumber("Window Shift", "");
    await page.noteToasts();
    await page.search();
    await page.waitForValue("the toast", page.toastTexts, [
      "Error: Angle and Window Shift must be greater than zero.",
    ]);
    await page.waitForValue("the toast to go", page.toast, null);
    assert.deepEqual(await app.invoke("fetch_count_of_evaluations"), { ok: true, value: 2 });
    await page.setNumber("Window Shift", "2");
  });

  test("a failing search shows the command's error text in the toast", async () => {
    // With the defaults and nothing typed the form is valid, but the command has no input to search.
    await page.click(button("Reset"));
    await page.search();
    const text = await page.waitFor("the toast", page.toast);
    const direct = await app.invoke("morvat_search", {
      payload: { input_string: "", file_id: "", window_range: 10, window_shift: 2, minimal_score: 0, maximal_score: 2, angle: 30 },
    });
    assert.equal(direct.ok, false);
    assert.equal(text, direct.error, "the toast shows the command's text unchanged");
  });

  test("a small FASTA file is uploaded and searched", async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), "morvat-fasta-"));
    const file = path.join(dir, "small.fasta");
    fs.writeFileSync(file, `>small test\n${SEQUENCE.slice(0, 60)}\n${SEQUENCE.slice(60, 120)}\n`);
    await page.click(button("Reset"));
    await page.click(button("FASTA"));
    const before = (await app.invoke("fetch_count_of_evaluations")).value;
    await (await page.find(By.css('input[type="file"]'))).sendKeys(file);
    await page.search();
    await page.waitFor("the stored run", async () => (await app.invoke("fetch_count_of_evaluations")).value === before + 1);
    const stored = path.join(appDataDir(app.dataHome), "small.fasta");
    await page.waitFor("the stored file", async () => fs.existsSync(stored));
    assert.deepEqual(fs.readFileSync(stored), fs.readFileSync(file));
    const [latest] = (await app.invoke("fetch_evaluations", { limit: 1, offset: 0 })).value;
    assert.equal(latest.input_string, "");
    assertOwnOrigins(await page.resourceUrls());
  });

  // WebKit cannot read a folder as a file's bytes: a read that fails in the window itself (as a file
  // removed or locked after it was chosen would), whose reason is WebKit's own.
  test("a chosen file that cannot be read is named in the toast and leaves no file to search", async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), "morvat-unreadable-"));
    const good = path.join(dir, "good.fasta");
    fs.writeFileSync(good, `>good\n${SEQUENCE}\n`);
    const folder = path.join(dir, "folder.fasta");
    fs.mkdirSync(folder);
    const direct = await app.invoke("morvat_search", {
      payload: { input_string: "", file_id: "", window_range: 10, window_shift: 2, minimal_score: 0, maximal_score: 2, angle: 30 },
    });
    assert.equal(direct.ok, false);
    await page.click(button("Reset"));
    await page.click(button("FASTA"));
    const ready = () => page.script(`return performance.getEntriesByName("file-ready").length`);
    const readyBefore = await ready();
    await (await page.find(By.css('input[type="file"]'))).sendKeys(good);
    await page.waitFor("the good file in the form", async () => (await ready()) > readyBefore);

    // An earlier test's toast must be gone, or it would be noted as this one's.
    await page.waitForValue("no toast", page.toast, null);
    await page.noteToasts();
    await (await page.find(By.css('input[type="file"]'))).sendKeys(folder);
    const [failure] = await page.waitFor("the toast", async () => {
      const texts = await page.toastTexts();
      return texts.length > 0 && texts;
    });
    assert.match(failure, /^Failed to read the file "folder\.fasta": \S/);
    assert.equal(await page.script(`return document.querySelector('input[type="file"]').files.length`), 0);
    // The earlier file is gone from the form too: the search has no input, as the command says.
    await page.search();
    await page.waitForValue("the command's complaint", page.toastTexts, [failure, direct.error]);
    fs.rmSync(dir, { recursive: true, force: true });
  });
});

describe("history and run details", () => {
  let app;
  let page;
  before(async () => {
    app = await startApp();
    page = pageTools(app);
    // 21 runs: a full first page and one more behind "Load More".
    for (let i = 0; i < 21; i++) {
      const answer = await app.invoke("morvat_search", {
        payload: {
          input_string: `GGGAGGG${"ACGT".repeat(i + 1)}`,
          file_id: "",
          window_range: 10,
          window_shift: 2,
          minimal_score: 0,
          maximal_score: 2,
          angle: 30,
          ...(i === 20 ? { min_position: 4 } : {}),
        },
      });
      assert.deepEqual(answer, { ok: true, value: "Successfully saved" });
    }
  });
  after(async () => {
    await app?.stop();
  });

  const historyRows = () =>
    page.script(`return [...document.querySelectorAll("table tbody tr")].map((r) => [...r.cells].map((c) => c.textContent))`);

  test("the header opens the history in the window, newest first, with Load More", async () => {
    await page.find(button("Search"));
    await page.markDocument();
    await page.click(button("History"));
    await page.waitFor("20 runs", async () => (await historyRows()).length === 20);
    assert.ok(await page.documentMarkKept(), "the document was not reloaded");
    assert.equal(await page.script("return location.pathname"), "/history");
    const rows = await historyRows();
    assert.equal(rows[0][2], "GGGAGGGA...");
    for (const [date, time] of rows) {
      assert.match(date, /\d/);
      assert.match(time, /^\d{2}:\d{2}:\d{2}$/);
    }
    await page.waitForValue(
      "History marked as the current page",
      () =>
        page.script(`return ["Home", "History"].map((name) =>
          getComputedStyle([...document.querySelectorAll("header button")].find((b) => b.textContent === name)).backgroundColor)`),
      ["rgb(229, 231, 235)", "rgb(15, 118, 110)"],
    );
    await page.screenshot("history");

    await page.click(button("Load More"));
    await page.waitFor("21 runs", async () => (await historyRows()).length === 21);
    await page.waitFor("no more", async () => (await app.driver.findElements(button("Load More"))).length === 0);
  });

  test("a run opens its details, and the back link returns to the first page of the history", async () => {
    await page.click(By.xpath("//table/tbody/tr[1]/td[3]"));
    await page.waitFor("the run details", async () => (await page.script("return location.pathname")) === "/history-detail");
    // Run ids count from 1 in this fresh data folder, in the order the runs were made.
    const id = Number(await page.script(`return new URLSearchParams(location.search).get("id")`));
    assert.ok(id >= 1 && id <= 21, `run id ${id}`);
    await page.waitFor("the settings", async () =>
      (await page.script(`return document.querySelector('[data-testid="run-settings"]').textContent`)).includes("Window Range: 10"),
    );
    const settings = await page.script(
      `return [...document.querySelector('[data-testid="run-settings"]').children].map((p) => p.textContent)`,
    );
    assert.deepEqual(settings, [
      "Window Range: 10",
      "Angle: 30°",
      "Radius: 3",
      "Window Shift: 2",
      "Min Score: 0",
      "Max Score: 2",
      ...(id === 21 ? ["Min Position: 4"] : []),
    ]);
    await page.waitForValue(
      "the run's sequence",
      () => page.script(`const s = document.querySelector('[data-testid="initial-sequence"]'); return s && s.textContent`),
      `GGGAGGG${"ACGT".repeat(id)}`,
    );
    assert.equal(await page.script(`return document.querySelector("header")`), null, "no header here");
    await page.chartSettled();
    await page.screenshot("run-details");

    await page.click(button("← Back to History"));
    await page.waitFor("the history again", async () => (await historyRows()).length === 20);
    assert.ok(await page.documentMarkKept(), "the document was not reloaded");
    await page.waitForValue("the first page size again", () => page.script(`return document.querySelector("#entries-per-page").value`), "20");
    assertOwnOrigins(await page.resourceUrls());
  });
});
