// Records as the native commands answer them (JSON keys as sent).

export type HitSource = "scoreG" | "scoreC";

export interface ResultRow {
  id: number;
  evaluation_id: number;
  position: number;
  sequence: string;
  score: number;
  is_palindrome: boolean;
  source: HitSource;
}

export interface Evaluation {
  id: number;
  input_string: string;
  window_range: number;
  angle: number;
  radius: number;
  window_shift: number;
  minimal_score: number;
  maximal_score: number;
  file: string | null;
  min_position: number | null;
  max_position: number | null;
}

export interface LatestResults {
  created_at: string | null;
  total_results: number;
  evaluation: Evaluation | null;
  scores: ResultRow[];
}

export interface EvaluationSummary {
  id: number;
  created_at: string;
  input_string: string | null;
}
