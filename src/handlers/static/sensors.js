// Velkaro dashboard, sensors card: asks /api/sensors on the page's refresh cycle and shows the
// temperatures (hottest first, coloured by each chip's own limits), the fans and the batteries. A
// machine without sensors shows nothing, and after its first empty answer is not asked again.
'use strict';

const SENSOR_COLOURS = { hot: SIGNALS.alarm.text, warm: SIGNALS.warning.text, fine: SIGNALS.fine.text, plain: '#2c3e50' };
const SENSOR_STATES = {
    charging: '充电中', discharging: '放电中', notCharging: '未充电', full: '已充满', unknown: '状态未知'
};

let sensorRefresh = null;

async function updateSensors() {
    let data;
    try {
        const response = await fetch('/api/sensors');
        if (!response.ok) {
            throw new Error('网络响应不正常');
        }
        data = await response.json();
    } catch (error) {
        console.error('Sensors:', error); // asked again next cycle
        return;
    }
    const temperatures = data.temperatures ?? [];
    const fans = data.fans ?? [];
    const batteries = data.batteries ?? [];
    const section = document.getElementById('sensorsSection');
    if (temperatures.length === 0 && fans.length === 0 && batteries.length === 0) {
        section.hidden = true;
        section.replaceChildren();
        // Nothing to show, and nothing still being watched: this machine has no sensors.
        if (!data.watching && sensorRefresh !== null) {
            sensorRefresh.stop();
            sensorRefresh = null;
        }
        return;
    }
    section.replaceChildren(sensorCard(data, temperatures, fans, batteries));
    section.hidden = false;
}

function sensorCard(data, temperatures, fans, batteries) {
    const card = document.createElement('div');
    card.className = 'stat-card sensors-card';
    const title = document.createElement('h3');
    title.textContent = '🌡️ 传感器';
    card.appendChild(title);

    if (typeof data.packageCelsius === 'number') {
        const hottest = temperatures.find(t => t.celsius === data.packageCelsius);
        const headline = document.createElement('div');
        headline.className = 'sensor-package';
        const value = document.createElement('strong');
        value.id = 'sensorPackage';
        value.textContent = formatCelsius(data.packageCelsius);
        value.style.color = hottest ? temperatureColour(hottest) : SENSOR_COLOURS.plain;
        headline.append('处理器封装最高温度 ', value);
        card.appendChild(headline);
    }
    if (temperatures.length > 0) {
        card.appendChild(sensorList('sensorTemperatures', temperatures.map(t =>
            sensorRow(sensorName(t), formatCelsius(t.celsius), temperatureColour(t), temperatureLimits(t)))));
    }
    if (fans.length > 0) {
        card.appendChild(sensorList('sensorFans', fans.map(fan =>
            sensorRow('💨 ' + sensorName(fan), Math.round(fan.rpm) + ' rpm', fanColour(fan),
                      typeof fan.minRpm === 'number' ? '最低 ' + Math.round(fan.minRpm) + ' rpm' : ''))));
    }
    batteries.forEach(battery => card.appendChild(batteryBlock(battery, data.acOnline)));
    return card;
}

function sensorList(id, rows) {
    const list = document.createElement('div');
    list.className = 'sensor-list';
    list.id = id;
    list.append(...rows);
    return list;
}

// Chip and label are the machine's own words: text, never markup.
function sensorRow(name, value, colour, note) {
    const row = document.createElement('div');
    row.className = 'sensor-row';
    const label = document.createElement('span');
    label.className = 'sensor-name';
    label.textContent = name;
    const reading = document.createElement('strong');
    reading.className = 'sensor-value';
    reading.textContent = value;
    reading.style.color = colour;
    row.append(label, reading);
    if (note) {
        const small = document.createElement('small');
        small.className = 'sensor-note';
        small.textContent = note;
        row.appendChild(small);
    }
    return row;
}

function sensorName(sensor) {
    return sensor.label ? sensor.name + ' · ' + sensor.label : sensor.name + ' · ' + sensor.chip;
}

// Red at the chip's critical limit (or its maximum where it gives no critical one), orange within
// 10 °C of its maximum, green below; a sensor without limits keeps the plain text colour.
function temperatureColour(t) {
    const max = typeof t.maxCelsius === 'number' ? t.maxCelsius : null;
    const crit = typeof t.critCelsius === 'number' ? t.critCelsius : null;
    if (max === null && crit === null) {
        return SENSOR_COLOURS.plain;
    }
    if (t.celsius >= (crit ?? max) || (max !== null && t.celsius >= max)) {
        return SENSOR_COLOURS.hot;
    }
    if (t.celsius >= (max ?? crit) - 10) {
        return SENSOR_COLOURS.warm;
    }
    return SENSOR_COLOURS.fine;
}

function temperatureLimits(t) {
    const parts = [];
    if (typeof t.maxCelsius === 'number') {
        parts.push('上限 ' + formatCelsius(t.maxCelsius));
    }
    if (typeof t.critCelsius === 'number') {
        parts.push('临界 ' + formatCelsius(t.critCelsius));
    }
    return parts.join(' · ');
}

// A fan below its own minimum (a stopped one among them) is red; one without a minimum stays plain.
function fanColour(fan) {
    if (typeof fan.minRpm !== 'number') {
        return SENSOR_COLOURS.plain;
    }
    return fan.rpm < fan.minRpm ? SENSOR_COLOURS.hot : SENSOR_COLOURS.fine;
}

function batteryBlock(battery, acOnline) {
    const block = document.createElement('div');
    block.className = 'sensor-battery';
    const header = document.createElement('div');
    header.className = 'progress-header';
    const label = document.createElement('span');
    label.className = 'progress-label';
    label.textContent = (acOnline === true ? '🔌 ' : '🔋 ') + '电池 ' + battery.name;
    const state = document.createElement('span');
    state.className = 'progress-value sensor-battery-state';
    const percent = typeof battery.percent === 'number' ? battery.percent : null;
    state.textContent = (percent === null ? '' : percent.toFixed(0) + '% ') + (SENSOR_STATES[battery.state] ?? SENSOR_STATES.unknown);
    header.append(label, state);
    block.appendChild(header);

    if (percent !== null) {
        const progress = document.createElement('div');
        progress.className = 'progress';
        const bar = document.createElement('div');
        bar.className = 'progress-bar';
        bar.style.width = Math.min(percent, 100) + '%';
        bar.textContent = percent.toFixed(0) + '%';
        bar.style.background = barGradient('charge', percent);
        progress.appendChild(bar);
        block.appendChild(progress);
    }
    const details = [];
    if (typeof battery.powerWatts === 'number' && battery.powerWatts > 0) {
        details.push('功率 ' + battery.powerWatts.toFixed(1) + ' W');
    }
    if (typeof battery.secondsLeft === 'number') {
        details.push('剩余 ' + formatSensorDuration(battery.secondsLeft));
    }
    if (details.length > 0) {
        const line = document.createElement('div');
        line.className = 'detail-info';
        line.textContent = details.join(' • ');
        block.appendChild(line);
    }
    return block;
}

function formatCelsius(celsius) {
    return celsius.toFixed(1) + ' °C';
}

function formatSensorDuration(seconds) {
    const hours = Math.floor(seconds / 3600);
    const minutes = Math.floor((seconds % 3600) / 60);
    return hours > 0 ? hours + '时 ' + minutes + '分' : minutes + '分钟';
}

sensorRefresh = registerRefresh('Sensors', updateSensors);
