"use client";

import { useEffect, useState, type Dispatch, type SetStateAction } from "react";
import { applyParameterInput, type NumberField, type ParameterKey, type SearchForm } from "@/lib/search";

interface ParameterPanelProps {
  inputForm: SearchForm;
  setForm: Dispatch<SetStateAction<SearchForm>>;
}

const PARAMETERS: { label: string; key: ParameterKey; max?: number }[] = [
  { label: "Window Range", key: "windowRange" },
  { label: "Minimal Score (abs)", key: "minimalScore" },
  { label: "Maximal Score (abs)", key: "maximalScore", max: 3 },
  { label: "Window Shift", key: "windowShift" },
  { label: "Angle", key: "angle" },
];

const INPUT_CLASS =
  "w-full rounded-lg border border-gray-300 p-4 shadow-sm focus:ring-2 focus:ring-blue-500 focus:outline-none";

function shown(field: NumberField | undefined): string | number {
  return field ?? "";
}

export default function ParameterPanel({ inputForm, setForm }: ParameterPanelProps) {
  const [positionRange, setPositionRange] = useState(false);

  // While the range is off (and when the page opens) no positions are kept.
  useEffect(() => {
    if (positionRange) return;
    setForm((f) => {
      if (f.minPosition === undefined && f.maxPosition === undefined) return f;
      const rest = { ...f };
      delete rest.minPosition;
      delete rest.maxPosition;
      return rest;
    });
  }, [positionRange, setForm]);

  return (
    <div className="flex flex-col gap-6">
      <div className="grid grid-cols-2 gap-6">
        {PARAMETERS.map(({ label, key, max }) => (
          <div key={key}>
            <label className="block text-gray-700">
              {label}
              <input
                type="number"
                min={0}
                max={max}
                value={shown(inputForm[key])}
                onChange={(event) => {
                  const text = event.target.value;
                  setForm((f) => applyParameterInput(f, key, text));
                }}
                className={`mt-2 ${INPUT_CLASS}`}
              />
            </label>
            {key === "angle" && <p className="mt-1 text-sm text-gray-500">Recommended: 30°</p>}
          </div>
        ))}
      </div>
      <label className="flex items-center gap-2 text-gray-700">
        <input type="checkbox" checked={positionRange} onChange={(event) => setPositionRange(event.target.checked)} />
        Define position range
      </label>
      <div className="grid grid-cols-2 gap-6">
        {positionRange && (
          <>
            <label className="block text-gray-700">
              Min position
              <input
                type="number"
                min={0}
                value={shown(inputForm.minPosition)}
                onChange={(event) => {
                  const text = event.target.value;
                  setForm((f) => ({ ...f, minPosition: text }));
                }}
                className={`mt-2 ${INPUT_CLASS}`}
              />
            </label>
            <label className="block text-gray-700">
              Max position
              <input
                type="number"
                min={0}
                value={shown(inputForm.maxPosition)}
                onChange={(event) => {
                  const text = event.target.value;
                  setForm((f) => ({ ...f, maxPosition: text }));
                }}
                className={`mt-2 ${INPUT_CLASS}`}
              />
            </label>
          </>
        )}
      </div>
    </div>
  );
}
