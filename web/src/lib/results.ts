// Pure pieces of the results view: chart points, tooltip text, page numbers and page jumps.
import type { HitSource, ResultRow } from "./types";

export interface ChartScore {
  source: HitSource;
  score: number;
}

export interface ChartPoint {
  position: number;
  scores: ChartScore[];
  is_palindrome: boolean;
}

// One point per position, holding the scores of that position's rows in the order the rows came;
// the palindrome flag is the first row's. Points are ordered by position.
export function groupChartPoints(rows: readonly ResultRow[]): ChartPoint[] {
  const points = new Map<number, ChartPoint>();
  for (const row of rows) {
    let point = points.get(row.position);
    if (!point) {
      point = { position: row.position, scores: [], is_palindrome: row.is_palindrome };
      points.set(row.position, point);
    }
    point.scores.push({ source: row.source, score: row.score });
  }
  return [...points.values()].sort((a, b) => a.position - b.position);
}

// A score with exactly three decimals, rounded as the number reads (1.2345 -> "1.235", halves away
// from zero): toFixed alone rounds the binary value, which turns 1.2345 into "1.234".
export function formatScore(score: number): string {
  if (typeof score !== "number") return String(score);
  if (!Number.isFinite(score)) return score.toFixed(3);
  const magnitude = Math.abs(score);
  const text = String(magnitude);
  if (text.includes("e")) return score.toFixed(3);
  const rounded = Number(`${Math.round(Number(`${text}e3`))}e-3`);
  return (score < 0 && rounded !== 0 ? -rounded : rounded).toFixed(3);
}

// "1.235 (G)" or "0.000 (G), 0.000 (C)".
export function tooltipText(scores: readonly ChartScore[]): string {
  return scores
    .map(({ source, score }) => `${formatScore(score)} ${source === "scoreG" ? "(G)" : "(C)"}`)
    .join(", ");
}

// Page count for a total; NaN when the total is unknown.
export function pageCount(total: number | null | undefined, pageSize: number): number {
  if (typeof total !== "number") return Number.NaN;
  return Math.ceil(total / pageSize);
}

export type PageItem = number | "...";

// 0-based page indexes to show, with "..." for the gaps: every page up to 7 pages, otherwise the
// first, the neighbours of the current page and the last ("1 ... 3 4 5 ... 10").
export function pageItems(totalPages: number, currentPage: number): PageItem[] {
  if (!(totalPages > 0)) return [];
  if (totalPages <= 7) return Array.from({ length: totalPages }, (_, i) => i);
  const items: PageItem[] = [0];
  if (currentPage > 2) items.push("...");
  const from = Math.max(1, currentPage - 1);
  const to = Math.min(totalPages - 2, currentPage + 1);
  for (let page = from; page <= to; page++) items.push(page);
  if (currentPage < totalPages - 3) items.push("...");
  items.push(totalPages - 1);
  return items;
}

// The 0-based page a jump text asks for, or null when it names no page ("2.7" reads as page 2).
export function jumpTarget(text: string, totalPages: number): number | null {
  const page = Number.parseInt(text, 10) - 1;
  if (Number.isNaN(page) || page < 0 || page > totalPages - 1) return null;
  return page;
}
