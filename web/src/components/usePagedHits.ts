"use client";

import { useCallback, useEffect, useReducer } from "react";
import { initialPagedHits, reducePagedHits, type PagedHitsAction, type PagedHitsRules, type PagedHitsState } from "@/lib/pagedHits";
import { pageCount } from "@/lib/results";
import type { HitSource, LatestResults } from "@/lib/types";
import { useRowRegistry, type RegisterRow } from "./useRowRegistry";

// Reads one page of a run's hits: `limit` rows from `offset`, both sources together, ordered by
// position. Resolves with null when no run is stored; rejects with the reason a read failed.
export type ReadHits = (limit: number, offset: number) => Promise<LatestResults | null>;

export interface PagedHitsOptions extends PagedHitsRules {
  // Written to the console before the error of a failed read.
  failureMessage: string;
}

export interface PagedHits {
  state: PagedHitsState;
  totalPages: number;
  changeTab: (tab: HitSource) => void;
  changePage: (page: number) => void;
  changePageSize: (size: number) => void;
  // Returns to the first page and reads it again.
  firstPage: () => void;
  // A chart point's click: its row is marked and scrolled to, after switching to its source's tab.
  pointClicked: (position: number, source: HitSource) => void;
  // Enters a drawn table row under its position, for marking.
  register: RegisterRow;
}

// A run's hits page by page, for a page that shows them as a chart and a G/C table. Reads with
// `readHits` whenever the asked page changes and whenever `readHits` itself changes; null reads
// nothing. Only the answer to the newest read is taken: an older one arriving late would otherwise put
// another page's rows under the current page number. Every failed read is logged, and changes nothing
// shown.
export function usePagedHits(readHits: ReadHits | null, options: PagedHitsOptions): PagedHits {
  const [state, dispatch] = useReducer(
    (current: PagedHitsState, action: PagedHitsAction) => reducePagedHits(current, action, options),
    options,
    initialPagedHits,
  );
  const { register, markRow } = useRowRegistry();
  const { request, activeTab, pendingMark } = state;
  const { failureMessage } = options;

  useEffect(() => {
    if (!readHits) return;
    let newest = true;
    dispatch({ type: "reading" });
    readHits(request.size, request.page * request.size).then(
      (answer) => {
        if (newest) dispatch({ type: "answered", answer });
      },
      (error: unknown) => {
        console.error(failureMessage, error);
        if (newest) dispatch({ type: "failed" });
      },
    );
    return () => {
      newest = false;
    };
  }, [readHits, request, failureMessage]);

  // Runs once the table has been drawn for the new tab, so the row to mark is there.
  useEffect(() => {
    if (pendingMark === null) return;
    markRow(pendingMark);
    dispatch({ type: "marked" });
  }, [pendingMark, activeTab, markRow]);

  const changeTab = useCallback((tab: HitSource) => dispatch({ type: "tab", tab }), []);
  const changePage = useCallback((page: number) => dispatch({ type: "page", page }), []);
  const changePageSize = useCallback((size: number) => dispatch({ type: "page-size", size }), []);
  const firstPage = useCallback(() => dispatch({ type: "first-page" }), []);
  const pointClicked = useCallback(
    (position: number, source: HitSource) => {
      if (source === activeTab) markRow(position);
      else dispatch({ type: "tab", tab: source, mark: position });
    },
    [activeTab, markRow],
  );

  return {
    state,
    totalPages: pageCount(state.total, request.size),
    changeTab,
    changePage,
    changePageSize,
    firstPage,
    pointClicked,
    register,
  };
}
