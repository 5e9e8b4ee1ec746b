// Velkaro dashboard: the one byte format and the one colour-rule table every section uses. Loaded
// before the sections' scripts; the six cards' texts and looks are the rule the others follow.
'use strict';

const BYTE_UNITS = Object.freeze(['B', 'KB', 'MB', 'GB', 'TB']);

// Bytes in the largest unit the figure reaches, one decimal at most; TB stays the largest unit, so a
// petabyte reads as 1024 TB. Anything that is not a size (missing, negative, not finite) is "-".
function formatBytes(bytes) {
    if (typeof bytes !== 'number' || !Number.isFinite(bytes) || bytes < 0) {
        return '-';
    }
    if (bytes === 0) {
        return '0 B';
    }
    // Below one byte (a slow rate) the log is negative: it stays in bytes.
    const index = Math.min(Math.max(Math.floor(Math.log(bytes) / Math.log(1024)), 0), BYTE_UNITS.length - 1);
    return parseFloat((bytes / Math.pow(1024, index)).toFixed(1)) + ' ' + BYTE_UNITS[index];
}

function formatRate(bytesPerSecond) {
    const size = formatBytes(bytesPerSecond);
    return size === '-' ? size : size + '/s';
}

// The page's signals: a bar's gradient stops, and the colour of text (a darker green, to be read on white).
const SIGNALS = Object.freeze({
    alarm: { text: '#e74c3c', bar: ['#e74c3c', '#c0392b'] },
    warning: { text: '#f39c12', bar: ['#f39c12', '#e67e22'] },
    notice: { text: '#f1c40f', bar: ['#f1c40f', '#f39c12'] },
    fine: { text: '#27ae60', bar: ['#2ecc71', '#27ae60'] },
    plain: { text: '', bar: null }
});

// Each rule: the first step whose floor a figure is above gives its signal, else `otherwise` (a missing
// figure too, as the cards have always shown it).
const COLOUR_RULES = Object.freeze({
    usage: { steps: [[90, 'alarm'], [70, 'warning'], [50, 'notice']], otherwise: 'fine' }, // the cards' bars, the cores
    partition: { steps: [[80, 'alarm'], [60, 'warning']], otherwise: 'fine' },
    processCpu: { steps: [[50, 'alarm'], [20, 'warning']], otherwise: 'plain' },
    charge: { steps: [[50, 'fine'], [20, 'warning']], otherwise: 'alarm' } // a battery: low is bad
});

function signalOf(rule, value) {
    const { steps, otherwise } = COLOUR_RULES[rule];
    const step = steps.find(([floor]) => value > floor);
    return SIGNALS[step ? step[1] : otherwise];
}

function barGradient(rule, value) {
    const [from, to] = signalOf(rule, value).bar;
    return `linear-gradient(90deg, ${from}, ${to})`;
}
