// The search form: its values, the coupling of window range and shift, validation and the payload
// of `morvat_search`.

// A number field holds a number until the user edits it, then the input's text as typed ("" when empty).
export type NumberField = number | string;

export interface SearchForm {
  inputString: string;
  fileId: string;
  file?: Uint8Array; // the chosen file's bytes, each sent as one number
  windowRange: NumberField;
  minimalScore: NumberField;
  maximalScore: NumberField;
  windowShift: NumberField;
  angle: NumberField;
  minPosition?: NumberField;
  maxPosition?: NumberField;
}

export const initialSearchForm: SearchForm = {
  inputString: "",
  fileId: "",
  windowRange: 10,
  minimalScore: 0,
  maximalScore: 2,
  windowShift: 2,
  angle: 30,
};

export type ParameterKey = "windowRange" | "minimalScore" | "maximalScore" | "windowShift" | "angle";

export interface UploadPayload {
  input_string: string;
  file_id: string;
  file?: Uint8Array; // written as a JSON array of numbers by jsonBody
  window_range: number;
  window_shift: number;
  minimal_score: number;
  maximal_score: number;
  angle: number;
  min_position?: number;
  max_position?: number;
}

// The numeric value of a field; an empty or absent field reads as 0.
export function numericValue(field: NumberField | undefined): number {
  if (typeof field === "number") return field;
  if (field === undefined || field.trim() === "") return 0;
  return Number(field);
}

function holdsValue(field: NumberField | undefined): boolean {
  return field !== undefined && field !== "";
}

// Nearest integer, halves away from zero: 2.5 -> 3, -2.5 -> -3, 0.4 -> 0.
export function roundHalfAwayFromZero(value: number): number {
  return Math.sign(value) * Math.round(Math.abs(value)) + 0;
}

// One keystroke in a parameter input. A shift above the range raises the range, a range below the
// shift lowers the shift; then the edited field takes the text as typed.
export function applyParameterInput(form: SearchForm, key: ParameterKey, text: string): SearchForm {
  const value = numericValue(text);
  const next = { ...form };
  if (key === "windowShift" && value > numericValue(form.windowRange)) next.windowRange = value;
  if (key === "windowRange" && value < numericValue(form.windowShift)) next.windowShift = value;
  next[key] = text;
  return next;
}

// The message for a form that may not be sent, or null when it may.
export function validateSearchForm(form: SearchForm): string | null {
  const parts: string[] = [];
  const required =
    form.inputString !== "" ||
    form.fileId !== "" ||
    holdsValue(form.minimalScore) ||
    holdsValue(form.maximalScore);
  if (!required) {
    parts.push(
      ["Sequence", "File", "Minimal Score (abs)", "Maximal Score (abs)"].join(" or ") + " is required. ",
    );
  }
  const positive = (field: NumberField) =>
    holdsValue(field) && roundHalfAwayFromZero(numericValue(field)) > 0;
  if (!positive(form.angle) || !positive(form.windowShift)) {
    parts.push(["Angle", "Window Shift"].join(" and ") + " must be greater than zero. ");
  }
  if (numericValue(form.minimalScore) < 0) parts.push("Minimal Score (abs) must be 0 or greater. ");
  if (numericValue(form.maximalScore) > 3) parts.push("Maximal Score (abs) must be 3 or less.");
  if (parts.length === 0) return null;
  return ("Error: " + parts.join("")).trimEnd();
}

// The payload in the command's key order; `file` only with file content, positions only when typed.
export function buildSearchPayload(form: SearchForm): UploadPayload {
  const payload: UploadPayload = {
    input_string: form.inputString,
    file_id: form.fileId,
    ...(form.file !== undefined ? { file: form.file } : {}),
    window_range: roundHalfAwayFromZero(numericValue(form.windowRange)),
    window_shift: roundHalfAwayFromZero(numericValue(form.windowShift)),
    minimal_score: numericValue(form.minimalScore),
    maximal_score: numericValue(form.maximalScore),
    angle: roundHalfAwayFromZero(numericValue(form.angle)),
  };
  if (holdsValue(form.minPosition)) {
    payload.min_position = roundHalfAwayFromZero(numericValue(form.minPosition));
  }
  if (holdsValue(form.maxPosition)) {
    payload.max_position = roundHalfAwayFromZero(numericValue(form.maxPosition));
  }
  return payload;
}
