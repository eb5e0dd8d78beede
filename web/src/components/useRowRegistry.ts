"use client";

import { useCallback, useRef } from "react";

// Gives the ref callback of the table row drawn for a position.
export type RegisterRow = (position: number) => (element: HTMLTableRowElement | null) => (() => void) | undefined;

// Table rows by hit position, for marking the row of a clicked chart point. A row enters when it is
// drawn and leaves when it goes; the mark lives on the row element, so it goes with the row.
export function useRowRegistry() {
  const rows = useRef(new Map<number, HTMLTableRowElement>());

  const register: RegisterRow = useCallback(
    (position: number) => (element: HTMLTableRowElement | null) => {
      if (!element) return;
      rows.current.set(position, element);
      return () => {
        if (rows.current.get(position) === element) rows.current.delete(position);
      };
    },
    [],
  );

  // Marks the row of a position and scrolls it to the middle of the window; no row, no change.
  const markRow = useCallback((position: number) => {
    const row = rows.current.get(position);
    if (!row) return;
    for (const other of rows.current.values()) delete other.dataset.marked;
    row.dataset.marked = "true";
    row.scrollIntoView({ behavior: "smooth", block: "center" });
  }, []);

  return { register, markRow };
}
