"use client";

import { useState, type ChangeEvent, type Dispatch, type SetStateAction } from "react";
import { initialSearchForm, type SearchForm } from "@/lib/search";

type InputMode = "sequence" | "fasta";

interface InputPanelProps {
  form: SearchForm;
  setForm: Dispatch<SetStateAction<SearchForm>>;
  executeSearch: () => void;
  setError: (message: string) => void;
}

// A file's bytes, in file order. Kept as bytes: they become the request's list of numbers only
// while the request is written (see jsonBody.ts).
export async function readFileBytes(file: Blob): Promise<Uint8Array> {
  return new Uint8Array(await file.arrayBuffer());
}

export default function InputPanel({ form, setForm, executeSearch, setError }: InputPanelProps) {
  const [mode, setMode] = useState<InputMode>("sequence");
  // A new key builds the file input anew, which clears its shown choice.
  const [fileInputKey, setFileInputKey] = useState(0);

  const switchMode = (next: InputMode) => {
    setMode(next);
    if (next === "fasta") {
      setForm((f) => ({ ...f, inputString: "" }));
      setFileInputKey((k) => k + 1);
    } else {
      setForm((f) => {
        const rest = { ...f, fileId: "" };
        delete rest.file;
        return rest;
      });
    }
  };

  const reset = () => {
    setForm({ ...initialSearchForm });
    setFileInputKey((k) => k + 1);
  };

  const sequenceChanged = (event: ChangeEvent<HTMLTextAreaElement>) => {
    const text = event.target.value.replace(/\n/g, "");
    setForm((f) => ({ ...f, inputString: text }));
  };

  const fileChanged = async (event: ChangeEvent<HTMLInputElement>) => {
    const file = event.target.files?.[0];
    if (!file) {
      setError("No file uploaded");
      return;
    }
    try {
      const bytes = await readFileBytes(file);
      setForm((f) => ({ ...f, fileId: file.name, file: bytes }));
      // For measurements: when a chosen file became ready to send.
      performance.mark("file-ready");
    } catch {
      // An unreadable file leaves the form as it was.
    }
  };

  const modeButton = (value: InputMode, label: string) => (
    <button
      type="button"
      onClick={() => switchMode(value)}
      className={`flex-1 rounded-lg px-4 py-2 shadow-md ${
        mode === value ? "bg-teal-900 text-white" : "bg-gray-200 text-gray-800"
      }`}
    >
      {label}
    </button>
  );

  return (
    <div className="flex flex-col gap-6">
      <button
        type="button"
        onClick={reset}
        className="rounded-lg bg-gray-200 px-6 py-3 text-gray-800 shadow-md hover:bg-gray-300"
      >
        Reset
      </button>
      <div className="flex gap-4">
        {modeButton("sequence", "Sequence")}
        {modeButton("fasta", "FASTA")}
      </div>
      {mode === "sequence" ? (
        <textarea
          value={form.inputString}
          onChange={sequenceChanged}
          placeholder="Write own sequence"
          className="h-40 w-full rounded-lg border border-gray-300 p-4 shadow-sm focus:ring-2 focus:ring-blue-500/50 focus:outline-none"
        />
      ) : (
        <input
          key={fileInputKey}
          type="file"
          accept=".fasta"
          aria-label="FASTA file"
          onChange={fileChanged}
          className="w-full rounded-lg border border-gray-300 p-4 shadow-sm focus:bg-teal-900 focus:ring-2 focus:ring-blue-500/50 focus:outline-none"
        />
      )}
      <button
        type="button"
        onClick={executeSearch}
        className="rounded-lg bg-teal-600 px-6 py-3 text-white shadow-md hover:bg-teal-900"
      >
        Search
      </button>
    </div>
  );
}
