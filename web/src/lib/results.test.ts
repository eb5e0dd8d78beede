import { describe, expect, it } from "vitest";
import { formatScore, groupChartPoints, jumpTarget, pageCount, pageItems, tooltipText, type ChartScore } from "./results";
import type { HitSource, ResultRow } from "./types";

const row = (id: number, position: number, source: HitSource, score: number, is_palindrome = false): ResultRow => ({
  id,
  evaluation_id: 1,
  position,
  sequence: "GGGG",
  score,
  is_palindrome,
  source,
});

describe("pageItems", () => {
  const labels = (n: number, c: number) => pageItems(n, c).map((i) => (i === "..." ? i : String(i + 1))).join(" ");
  // [pages, current page (0-based), labels]
  const cases: [number, number, string][] = [
    [0, 0, ""],
    [Number.NaN, 0, ""],
    [1, 0, "1"],
    [7, 3, "1 2 3 4 5 6 7"],
    [10, 0, "1 2 ... 10"],
    [10, 3, "1 ... 3 4 5 ... 10"],
    [10, 9, "1 ... 9 10"],
    [10, 2, "1 2 3 4 ... 10"],
    [10, 6, "1 ... 6 7 8 ... 10"],
    [10, 7, "1 ... 7 8 9 10"],
    [8, 1, "1 2 3 ... 8"],
  ];
  it.each(cases)("%d pages, page index %d -> %s", (n, c, expected) => {
    expect(labels(n, c)).toBe(expected);
  });
});

describe("jumpTarget", () => {
  // [typed text, expected 0-based page or null] with 10 pages
  const cases: [string, number | null][] = [
    ["0", null],
    ["11", null],
    ["", null],
    ["abc", null],
    ["-1", null],
    ["1", 0],
    ["10", 9],
    ["2.7", 1],
  ];
  it.each(cases)("%j", (text, expected) => {
    expect(jumpTarget(text, 10)).toBe(expected);
  });
});

describe("pageCount", () => {
  it.each([
    [45, 20, 3],
    [40, 20, 2],
    [0, 20, 0],
    [1, 500, 1],
  ])("%d rows at %d per page -> %d pages", (total, size, pages) => {
    expect(pageCount(total, size)).toBe(pages);
  });
  it("has no number without a total", () => {
    expect(pageCount(null, 20)).toBeNaN();
  });
});

describe("tooltipText", () => {
  const cases: [string, ChartScore[], string][] = [
    ["one G hit", [{ source: "scoreG", score: 1.2345 }], "1.235 (G)"],
    ["G and C at score 0", [{ source: "scoreG", score: 0 }, { source: "scoreC", score: 0 }], "0.000 (G), 0.000 (C)"],
    ["C before G keeps row order", [{ source: "scoreC", score: -0.5 }, { source: "scoreG", score: 0.5 }], "-0.500 (C), 0.500 (G)"],
    ["negative C", [{ source: "scoreC", score: -1.5 }], "-1.500 (C)"],
    ["any other source reads as C", [{ source: "other" as HitSource, score: 2 }], "2.000 (C)"],
    ["a value that is no number is written as it is", [{ source: "scoreG", score: "n/a" as unknown as number }], "n/a (G)"],
  ];
  it.each(cases)("%s", (_name, scores, expected) => {
    expect(tooltipText(scores)).toBe(expected);
  });
});

describe("formatScore", () => {
  it.each([
    [1.2345, "1.235"],
    [-1.2345, "-1.235"],
    [0, "0.000"],
    [-0.0001, "0.000"],
    [2, "2.000"],
    [0.0005, "0.001"],
    [1.0005, "1.001"],
    [-1.5, "-1.500"],
    [1e-7, "0.000"],
    [123456.78949, "123456.789"],
  ])("%d -> %s", (score, text) => {
    expect(formatScore(score)).toBe(text);
  });
});

describe("groupChartPoints", () => {
  it("joins the rows of a position in row order, takes the first row's flag and sorts by position", () => {
    const points = groupChartPoints([
      row(1, 30, "scoreG", 0.9),
      row(2, 4, "scoreC", -0.2, true),
      row(3, 4, "scoreG", 0.2, false),
      row(4, 12, "scoreC", -1),
    ]);
    expect(points).toEqual([
      { position: 4, is_palindrome: true, scores: [{ source: "scoreC", score: -0.2 }, { source: "scoreG", score: 0.2 }] },
      { position: 12, is_palindrome: false, scores: [{ source: "scoreC", score: -1 }] },
      { position: 30, is_palindrome: false, scores: [{ source: "scoreG", score: 0.9 }] },
    ]);
  });

  it("gives no points for no rows", () => {
    expect(groupChartPoints([])).toEqual([]);
  });
});
