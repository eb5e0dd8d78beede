"use client";

import { useSyncExternalStore } from "react";
import { APP_VERSION } from "@/lib/version";

// Credited as a team rather than by person.
export const AUTHORS = ["Morvat developers", "Morvat contributors", "Morvat maintainers"];

export function footerText(year: number): string {
  return ["Morvat " + APP_VERSION, String(year).padStart(4, "0"), ...AUTHORS].join(" / ");
}

const noSubscription = () => () => {};
const clockYear = () => new Date().getFullYear();

export default function PageFooter() {
  // The exported document carries the build's year; the page swaps in the clock's year as soon as it
  // runs, so the footer never shows the year the pages were built in.
  const year = useSyncExternalStore(noSubscription, clockYear, clockYear);
  return <footer className="mt-4 text-center">{footerText(year)}</footer>;
}
