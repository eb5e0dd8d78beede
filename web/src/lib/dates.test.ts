import { describe, expect, it } from "vitest";
import { formatHistoryDate, formatHistoryTime, formatRunDate, parseStoredTime } from "./dates";

// Stored times are UTC; the suite runs with TZ=Europe/Bratislava (CET in winter, CEST in summer).
describe("stored run times", () => {
  it("runs in the lab's time zone", () => {
    expect(Intl.DateTimeFormat().resolvedOptions().timeZone).toBe("Europe/Bratislava");
  });

  it("are read as UTC whatever the machine's zone", () => {
    expect(parseStoredTime("2025-01-15 10:00:00").toISOString()).toBe("2025-01-15T10:00:00.000Z");
    expect(Number.isNaN(parseStoredTime("not a time").getTime())).toBe(true);
  });

  // [stored UTC text, run date line, history time cell, history day]
  const cases: [string, string, string, [number, number, number]][] = [
    ["2025-01-15 10:00:00", "15 January 2025 at 11:00", "11:00:00", [2025, 0, 15]],
    ["2025-07-15 10:00:00", "15 July 2025 at 12:00", "12:00:00", [2025, 6, 15]],
    ["2025-01-15 23:30:00", "16 January 2025 at 00:30", "00:30:00", [2025, 0, 16]],
    ["2025-03-30 00:59:59", "30 March 2025 at 01:59", "01:59:59", [2025, 2, 30]],
    ["2025-03-30 01:00:00", "30 March 2025 at 03:00", "03:00:00", [2025, 2, 30]],
    ["2024-12-31 23:05:03", "1 January 2025 at 00:05", "00:05:03", [2025, 0, 1]],
  ];
  it.each(cases)("%s", (stored, runDate, time, [y, m, d]) => {
    expect(formatRunDate(stored)).toBe(runDate);
    expect(formatHistoryTime(stored)).toBe(time);
    // The date cell uses the locale's numeric form; the day must be the one the time cell belongs to.
    expect(formatHistoryDate(stored)).toBe(new Date(y, m, d, 12).toLocaleDateString());
  });
});
