"use client";

import { useCallback, useRef, useState, type Dispatch, type RefObject, type SetStateAction } from "react";
import ErrorToast from "@/components/ErrorToast";
import InputPanel from "@/components/InputPanel";
import PageFooter from "@/components/PageFooter";
import PageHeader from "@/components/PageHeader";
import ParameterPanel from "@/components/ParameterPanel";
import ResultsArea from "@/components/ResultsArea";
import { invokeBody } from "@/lib/bridge";
import { jsonBody } from "@/lib/jsonBody";
import { buildSearchPayload, initialSearchForm, validateSearchForm, type SearchForm } from "@/lib/search";

interface ErrorState {
  isError: boolean;
  message: string;
  // Counts raised errors, so a repeated error restarts the toast's time.
  raised: number;
}

// State whose newest value is also at hand in a ref: a search that waited for a file read runs in
// a click handler whose closure still holds the form of the render it was clicked in. Every change
// goes through the returned setter, so the ref and the state never part.
function useStateWithLatest<T>(initial: T): [T, Dispatch<SetStateAction<T>>, RefObject<T>] {
  const [value, setValue] = useState(initial);
  const latest = useRef(value);
  const set = useCallback((action: SetStateAction<T>) => {
    const next = typeof action === "function" ? (action as (previous: T) => T)(latest.current) : action;
    latest.current = next;
    setValue(next);
  }, []);
  return [value, set, latest];
}

export default function SearchPage() {
  const [form, setForm, latestForm] = useStateWithLatest<SearchForm>(initialSearchForm);
  const [error, setErrorState] = useState<ErrorState>({ isError: false, message: "", raised: 0 });

  const setError = useCallback((message: string) => {
    setErrorState((e) => ({ isError: true, message, raised: e.raised + 1 }));
  }, []);
  const clearError = useCallback(() => {
    setErrorState((e) => ({ isError: false, message: "", raised: e.raised }));
  }, []);

  // Validates and sends the form as it is at the call, which for a Search that waited for a file
  // read is the form the read left, not the one of the render the button was pressed in.
  const executeSearch = () => {
    const form = latestForm.current;
    const problem = validateSearchForm(form);
    if (problem) {
      setError(problem);
      return;
    }
    invokeBody("morvat_search", jsonBody({ payload: buildSearchPayload(form) })).catch((reason) => {
      setError(typeof reason === "string" ? reason : String(reason));
    });
  };

  return (
    <main className="flex min-h-screen flex-col items-center bg-gray-50 p-6">
      <ErrorToast key={error.raised} message={error.message} visible={error.isError} onClose={clearError} />
      <PageHeader />
      <div className="grid w-full max-w-6xl grid-cols-3 gap-8 rounded-2xl bg-white p-8 shadow-lg">
        <InputPanel form={form} setForm={setForm} executeSearch={executeSearch} setError={setError} />
        <div className="col-span-2">
          <ParameterPanel inputForm={form} setForm={setForm} />
        </div>
      </div>
      <ResultsArea />
      <PageFooter />
    </main>
  );
}
