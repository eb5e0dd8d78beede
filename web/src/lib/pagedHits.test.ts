import { describe, expect, it } from "vitest";
import {
  initialPagedHits,
  reducePagedHits,
  type PagedHitsAction,
  type PagedHitsRules,
  type PagedHitsState,
} from "./pagedHits";
import type { LatestResults, ResultRow } from "./types";

// The search page's results area: every ask reads, a tab change goes back to the first page.
const results: PagedHitsRules = { initialPageSize: 20, tabChangeReads: true, samePageReads: true };
// The run details page: only another page or page size reads; a tab only filters.
const details: PagedHitsRules = { initialPageSize: 10, tabChangeReads: false, samePageReads: false };

const rows: ResultRow[] = [
  { id: 1, evaluation_id: 1, position: 40, sequence: "GGGA", score: 0.5, is_palindrome: false, source: "scoreG" },
  { id: 2, evaluation_id: 1, position: 41, sequence: "CCCA", score: -0.5, is_palindrome: true, source: "scoreC" },
];

// Page 2 of a run with 45 rows, its rows shown, no read under way.
function onThirdPage(rules: PagedHitsRules): PagedHitsState {
  const start = initialPagedHits(rules);
  return { ...start, rows, total: 45, request: { page: 2, size: start.request.size } };
}

describe("asking for hits", () => {
  // [case, rules, action, reads (a new request), page asked for, tab afterwards]
  const asks: [string, PagedHitsRules, PagedHitsAction, boolean, number, string][] = [
    // A tab change
    ["results: the other tab reads the first page", results, { type: "tab", tab: "scoreC" }, true, 0, "scoreC"],
    ["details: the other tab only filters", details, { type: "tab", tab: "scoreC" }, false, 2, "scoreC"],
    ["results: the active tab changes nothing", results, { type: "tab", tab: "scoreG" }, false, 2, "scoreG"],
    // A page from the page-number control
    ["results: the shown page is read again", results, { type: "page", page: 2 }, true, 2, "scoreG"],
    ["details: the shown page is not read again", details, { type: "page", page: 2 }, false, 2, "scoreG"],
    ["details: another page is read", details, { type: "page", page: 4 }, true, 4, "scoreG"],
    // A finished search
    ["results: back to the first page", results, { type: "first-page" }, true, 0, "scoreG"],
  ];
  it.each(asks)("%s", (_name, rules, action, reads, page, tab) => {
    const before = onThirdPage(rules);
    const after = reducePagedHits(before, action, rules);
    expect(after.request !== before.request).toBe(reads);
    expect([after.request.page, after.request.size, after.activeTab]).toEqual([page, before.request.size, tab]);
    expect(after.rows).toBe(rows); // the old rows stay until an answer replaces them
  });

  const both: [string, PagedHitsRules][] = [
    ["results", results],
    ["details", details],
  ];
  it.each(both)("%s: a new page size drops the rows at once and asks for its first page", (_name, rules) => {
    const after = reducePagedHits(onThirdPage(rules), { type: "page-size", size: 500 }, rules);
    expect(after.request).toEqual({ page: 0, size: 500 });
    expect(after.rows).toEqual([]);
    expect(after.total).toBe(45);
  });

  it("remembers a point's position to mark until the table has drawn the new tab", () => {
    const switched = reducePagedHits(onThirdPage(details), { type: "tab", tab: "scoreC", mark: 41 }, details);
    expect(switched.pendingMark).toBe(41);
    expect(reducePagedHits(switched, { type: "marked" }, details).pendingMark).toBeNull();
  });
});

describe("answers", () => {
  const answer: LatestResults = { created_at: "2025-01-15 10:00:00", total_results: 3, evaluation: null, scores: rows };
  const reading = { ...onThirdPage(results), rows: [], loading: true };

  // [case, answer, rows, total]
  const answers: [string, LatestResults | null, ResultRow[], number | null][] = [
    ["a page replaces the rows and the total", answer, rows, 3],
    ["no stored run empties the rows and leaves no total, so no page count", null, [], null],
  ];
  it.each(answers)("%s", (_name, given, expectedRows, total) => {
    const after = reducePagedHits(reading, { type: "answered", answer: given }, results);
    expect([after.rows, after.total, after.answer, after.loading]).toEqual([expectedRows, total, given, false]);
  });

  it("a failure only ends the read", () => {
    const before = { ...onThirdPage(results), loading: true };
    expect(reducePagedHits(before, { type: "failed" }, results)).toEqual({ ...before, loading: false });
  });
});
