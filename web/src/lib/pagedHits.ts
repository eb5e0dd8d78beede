// The state of a run's hits read one page at a time, as the results area and the run details page
// hold it, and the one way it changes. Both pages follow the same steps; where their reading rules
// differ, the difference is a field of `PagedHitsRules`.
import type { HitSource, LatestResults, ResultRow } from "./types";

export interface PagedHitsRules {
  // Page size before the user chooses one.
  initialPageSize: number;
  // Choosing the other tab returns to the first page and reads it again; otherwise the tab only
  // changes which of the page's rows the table shows.
  tabChangeReads: boolean;
  // Asking for the page already shown reads it again; otherwise only another page is read.
  samePageReads: boolean;
}

// The page a read asks for. Every ask makes a new value, so that asking again for the same page can
// be told apart from not asking.
export interface PageRequest {
  page: number;
  size: number;
}

export interface PagedHitsState {
  // The current page's rows of both sources, in the order they came.
  rows: ResultRow[];
  // The run's number of rows; null once an answer said that no run is stored.
  total: number | null;
  // The last answer taken, for what a page shows besides the hits (run date, settings).
  answer: LatestResults | null;
  activeTab: HitSource;
  request: PageRequest;
  loading: boolean;
  // A position whose table row is to be marked once the table shows the active tab's rows.
  pendingMark: number | null;
}

export type PagedHitsAction =
  | { type: "tab"; tab: HitSource; mark?: number }
  | { type: "page"; page: number }
  | { type: "page-size"; size: number }
  | { type: "first-page" }
  | { type: "marked" }
  | { type: "reading" }
  | { type: "answered"; answer: LatestResults | null }
  | { type: "failed" };

export function initialPagedHits(rules: PagedHitsRules): PagedHitsState {
  return {
    rows: [],
    total: 0,
    answer: null,
    activeTab: "scoreG",
    request: { page: 0, size: rules.initialPageSize },
    loading: false,
    pendingMark: null,
  };
}

export function reducePagedHits(state: PagedHitsState, action: PagedHitsAction, rules: PagedHitsRules): PagedHitsState {
  switch (action.type) {
    case "tab": {
      if (action.tab === state.activeTab) return state;
      const next = { ...state, activeTab: action.tab, pendingMark: action.mark ?? state.pendingMark };
      return rules.tabChangeReads ? { ...next, request: { page: 0, size: state.request.size } } : next;
    }
    case "page":
      if (action.page === state.request.page && !rules.samePageReads) return state;
      return { ...state, request: { page: action.page, size: state.request.size } };
    case "page-size":
      // The old page's rows do not belong to any page of the new size.
      return { ...state, rows: [], request: { page: 0, size: action.size } };
    case "first-page":
      return { ...state, request: { page: 0, size: state.request.size } };
    case "marked":
      return { ...state, pendingMark: null };
    case "reading":
      return { ...state, loading: true };
    case "answered":
      return {
        ...state,
        loading: false,
        answer: action.answer,
        rows: action.answer?.scores ?? [],
        total: action.answer ? action.answer.total_results : null,
      };
    case "failed":
      return { ...state, loading: false };
  }
}
