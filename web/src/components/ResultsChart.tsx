"use client";

import { useMemo } from "react";
import {
  CartesianGrid,
  Line,
  LineChart,
  ResponsiveContainer,
  Tooltip,
  XAxis,
  YAxis,
} from "recharts";
import { groupChartPoints, tooltipText, type ChartPoint } from "@/lib/results";
import type { HitSource, ResultRow } from "@/lib/types";

const LINE_COLOUR = "#134e4a";

interface ResultsChartProps {
  data: ResultRow[];
  onPointClick: (position: number, source: HitSource) => void;
}

interface DotProps {
  cx?: number;
  cy?: number;
  index?: number;
  payload?: ChartPoint;
}

// Palindromes are filled dark with a black rim; other points are hollow.
function ScoreDot({ cx, cy, index, payload }: DotProps) {
  if (cx === undefined || cy === undefined) return null;
  const palindrome = payload?.is_palindrome === true;
  return (
    <circle
      key={`dot-${index}`}
      cx={cx}
      cy={cy}
      r={3}
      fill={palindrome ? LINE_COLOUR : "#fff"}
      stroke={palindrome ? "black" : LINE_COLOUR}
      strokeWidth={1}
      className="score-dot"
      data-palindrome={palindrome ? "true" : undefined}
    />
  );
}

// The point a chart click lands on, from the tooltip's active index.
export function clickedPoint(
  points: readonly ChartPoint[],
  activeIndex: number | string | null | undefined,
): ChartPoint | undefined {
  if (activeIndex === null || activeIndex === undefined || activeIndex === "") return undefined;
  const index = Number(activeIndex);
  return Number.isInteger(index) ? points[index] : undefined;
}

export default function ResultsChart({ data, onPointClick }: ResultsChartProps) {
  const points = useMemo(() => groupChartPoints(data), [data]);
  return (
    <ResponsiveContainer width="100%" height={400}>
      <LineChart
        data={points}
        margin={{ top: 5, right: 20, bottom: 10, left: 5 }}
        onClick={(state) => {
          const point = clickedPoint(points, state?.activeTooltipIndex);
          if (point) onPointClick(Math.trunc(point.position), point.scores[0].source);
        }}
      >
        <CartesianGrid stroke="#ccc" strokeDasharray="5 5" />
        <XAxis
          dataKey="position"
          type="category"
          label={{ value: "Position", position: "insideBottom", offset: -10 }}
        />
        <YAxis
          type="number"
          tickFormatter={(value: number) => value.toFixed(1)}
          label={{ value: "Score", angle: -90, position: "insideLeft" }}
        />
        <Tooltip
          formatter={(_value, _name, item) => [tooltipText((item.payload as ChartPoint).scores), "Score"]}
        />
        <Line
          type="monotone"
          name="Score"
          dataKey={(point: ChartPoint) => point.scores[0].score}
          stroke={LINE_COLOUR}
          dot={(props: DotProps) => <ScoreDot {...props} key={`dot-${props.index}`} />}
        />
      </LineChart>
    </ResponsiveContainer>
  );
}
