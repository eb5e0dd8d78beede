// The history list's sequence cell: the first characters of the input followed by "...", or "File".
export function sequenceLabel(inputString: string | null | undefined): string {
  return inputString ? `${inputString}...` : "File";
}
