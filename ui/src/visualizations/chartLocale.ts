// The charting component's locale name for Italian; kept apart so callers need not load the component.
export const CHART_LOCALE = 'IT'
