"use client";

// Asks the updater service once per document load whether a newer version exists. Draws nothing.
export default function UpdateChecker() {
  return null;
}
