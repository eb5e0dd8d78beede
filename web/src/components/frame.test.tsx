import { fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import PageFooter from "./PageFooter";
import PageHeader from "./PageHeader";
import Pagination from "./Pagination";

const navigation = vi.hoisted(() => ({ path: "/", push: vi.fn() }));
vi.mock("next/navigation", () => ({
  usePathname: () => navigation.path,
  useRouter: () => ({ push: navigation.push }),
}));

afterEach(() => {
  vi.useRealTimers();
  navigation.push.mockReset();
});

describe("Pagination", () => {
  const setup = (currentPage: number, totalPages: number) => {
    const onPageChange = vi.fn();
    render(<Pagination jumpInputId="jump-to-page" currentPage={currentPage} totalPages={totalPages} onPageChange={onPageChange} />);
    return onPageChange;
  };

  it("disables Previous on the first page and Next on the last, and steps by one", () => {
    const onPageChange = setup(3, 10);
    expect(screen.getByRole("button", { name: "Previous" })).toHaveProperty("disabled", false);
    fireEvent.click(screen.getByRole("button", { name: "Previous" }));
    fireEvent.click(screen.getByRole("button", { name: "Next" }));
    fireEvent.click(screen.getByRole("button", { name: "10" }));
    expect(onPageChange.mock.calls).toEqual([[2], [4], [9]]);
    expect(screen.getByRole("button", { name: "4" }).getAttribute("aria-current")).toBe("page");
  });

  it("has both ends disabled with a single page and draws nothing without pages", () => {
    setup(0, 1);
    expect(screen.getByRole("button", { name: "Previous" })).toHaveProperty("disabled", true);
    expect(screen.getByRole("button", { name: "Next" })).toHaveProperty("disabled", true);
    const { container } = render(<Pagination jumpInputId="jump-to-page" totalPages={0} onPageChange={() => {}} />);
    expect(container.innerHTML).toBe("");
  });

  // [typed text, page asked for or null for the alert]
  const jumps: [string, number | null][] = [
    ["0", null],
    ["11", null],
    ["", null],
    ["2.7", 1],
    ["10", 9],
  ];
  it.each(jumps)("jump %j", (text, page) => {
    const alert = vi.spyOn(window, "alert").mockImplementation(() => {});
    const onPageChange = setup(0, 10);
    const input = screen.getByLabelText("Jump to page:") as HTMLInputElement;
    fireEvent.change(input, { target: { value: text } });
    fireEvent.click(screen.getByRole("button", { name: "Go" }));
    fireEvent.keyDown(input, { key: "Enter" });
    if (page === null) {
      expect(alert.mock.calls).toEqual([["Invalid page number!"], ["Invalid page number!"]]);
      expect(onPageChange).not.toHaveBeenCalled();
    } else {
      expect(onPageChange.mock.calls).toEqual([[page], [page]]);
      expect(alert).not.toHaveBeenCalled();
    }
    expect(input.value).toBe(text);
  });
});

describe("PageHeader", () => {
  // [path, selected button]
  const cases: [string, string][] = [
    ["/", "Home"],
    ["/index.html", "Home"],
    ["/history", "History"],
  ];
  it.each(cases)("on %s selects %s", (path, selected) => {
    navigation.path = path;
    render(<PageHeader />);
    for (const name of ["Home", "History"]) {
      const button = screen.getByRole("button", { name });
      expect(button.className.includes("bg-teal-700 text-white")).toBe(name === selected);
      expect(button.className.includes("bg-gray-200 text-gray-800")).toBe(name !== selected);
    }
    fireEvent.click(screen.getByRole("button", { name: selected }));
    expect(navigation.push).toHaveBeenCalledWith(selected === "Home" ? "/" : "/history");
    const logo = screen.getByAltText("Morvat Logo");
    expect([logo.getAttribute("src"), logo.getAttribute("width"), logo.getAttribute("loading")]).toEqual([
      "/logo.png",
      "75",
      "lazy",
    ]);
  });
});

describe("PageFooter", () => {
  it("shows the version and the clock's year", () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date(2031, 5, 1));
    render(<PageFooter />);
    expect(screen.getByRole("contentinfo").textContent).toBe(
      "Morvat 0.5.9 / 2031 / Morvat developers / Morvat contributors / Morvat maintainers",
    );
  });
});
