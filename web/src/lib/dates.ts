// Run times are stored by the database as UTC text without a zone ("2025-01-15 10:00:00"). They are
// read as UTC and shown in the lab's time zone, so a run keeps its true time in summer and in winter.

export const DISPLAY_TIME_ZONE = "Europe/Bratislava";

export function parseStoredTime(text: string): Date {
  const match = /^(\d{4})-(\d{2})-(\d{2})[ T](\d{2}):(\d{2}):(\d{2})/.exec(text.trim());
  if (!match) return new Date(Number.NaN);
  const [, y, mo, d, h, mi, s] = match.map(Number);
  return new Date(Date.UTC(y, mo - 1, d, h, mi, s));
}

// The run date line of the results table: "15 January 2025 at 11:00".
export function formatRunDate(createdAt: string): string {
  return parseStoredTime(createdAt).toLocaleString("en-GB", {
    dateStyle: "long",
    timeStyle: "short",
    timeZone: DISPLAY_TIME_ZONE,
  });
}

// The history list's date cell: the default numeric date form of the web view's locale.
export function formatHistoryDate(createdAt: string): string {
  return parseStoredTime(createdAt).toLocaleDateString(undefined, { timeZone: DISPLAY_TIME_ZONE });
}

// The history list's time cell: 24-hour "09:05:03".
export function formatHistoryTime(createdAt: string): string {
  return parseStoredTime(createdAt).toLocaleTimeString("en-GB", {
    hour: "2-digit",
    minute: "2-digit",
    second: "2-digit",
    timeZone: DISPLAY_TIME_ZONE,
  });
}
