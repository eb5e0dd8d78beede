"use client";

import { useCallback, useState } from "react";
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

export default function SearchPage() {
  const [form, setForm] = useState<SearchForm>(initialSearchForm);
  const [error, setErrorState] = useState<ErrorState>({ isError: false, message: "", raised: 0 });

  const setError = useCallback((message: string) => {
    setErrorState((e) => ({ isError: true, message, raised: e.raised + 1 }));
  }, []);
  const clearError = useCallback(() => {
    setErrorState((e) => ({ isError: false, message: "", raised: e.raised }));
  }, []);

  const executeSearch = () => {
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
