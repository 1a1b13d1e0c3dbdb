// The texts the page shows, in Chinese (the page's own language) and in
// English, chosen once from the page's address ("?lang=en"). A text is a
// string, or a function of the values it names for one that counts or
// quotes something, so that each language can put them where its grammar
// wants them.

const kLanguages = ['zh', 'en'];

const plural = (count, one, many) => `${count} ${count === 1 ? one : many}`;

export const kTexts = {
  zh: {
    requestNotice: '无法从 Tavimo 读取照片数据，地图可能不完整',
    tileNotice: '底图瓦片无法加载，显示离线底图',
    offlineNotice: '离线底图数据无法加载，底图可能不完整',
    customTiles: '自定义瓦片',
    fromSidecar: '位置来自 XMP 附属文件',
    fromEmbeddedXmp: '位置来自照片内的 XMP',
    clusterCount: ({count}) => `共 ${count} 张照片`,
    spanJoin: ({first, last}) => `${first} 至 ${last}`,
    editText: '编辑位置',
    editTitleOff: '开启后可拖动单张照片的标记来修改位置',
    editTitleOn: '正在编辑位置：拖动单张照片的标记即可移动它；再点一次关闭',
    pendingTitle: '位置尚未保存',
    // Said when the program does not take a place (a GCJ-02 position no
    // WGS-84 one converts to, a photo no longer in the folder): the general
    // notice about reading the photos would mislead.
    placeNotice: '照片未能放到这个位置',
    noDates: '没有带拍摄日期的照片',
    allCount: ({count}) => `全部 ${count} 张照片`,
    spanCount: ({count}) => `${count} 张照片`,
    undatedOutside: ({count}) => `另有 ${count} 张照片没有拍摄日期，不在所选时段内`,
    noTimes: '没有时间',
    metres: ({value}) => `${value} 米`,
    kilometres: ({value}) => `${value} 公里`,
    seconds: ({s}) => `${s} 秒`,
    minutesSeconds: ({m, s}) => `${m} 分 ${s} 秒`,
    hoursMinutes: ({h, m}) => `${h} 小时 ${m} 分`,
    trackGap: ({gap}) => `距最近轨迹点 ${gap}`,
    selected: ({count}) => `已选择 ${count} 张照片`,
    heatLayer: '热力图',
    clusterLayer: '照片',
    mapLabel: '照片地图：+/- 缩放，方向键平移',
    timelineLabel: '时间线',
    spanTitle: '拖动以移动所选时段',
    fromLabel: '起始日期',
    toLabel: '结束日期',
    allTitle: '显示所有照片，也包括没有拍摄日期的',
    allButton: '全部',
    searchPlaceholder: '搜索地点或坐标',
    searchLabel: '搜索地点，或输入坐标（纬度在前）',
    searchGoTo: ({position}) => `前往 ${position}`,
    searchNone: '没有找到这个地点',
    searchLoading: '地名仍在载入，请稍后再试',
    searchUnreadable: '无法读取地名数据，无法按名称搜索地点',
    searchOutOfRange: '坐标超出范围：纬度在 -90 到 90 之间，经度在 -180 到 180 之间',
    listHere: '列出这里的照片',
    listHereTitle: ({km}) => `在窗口中列出方圆 ${km} 公里内的照片`,
  },
  en: {
    requestNotice: 'Could not read the photos from Tavimo; the map may be incomplete',
    tileNotice: 'Map tiles could not be loaded; showing the offline map',
    offlineNotice: 'The offline map data could not be loaded; the map may be incomplete',
    customTiles: 'Custom tiles',
    fromSidecar: 'Position from the XMP sidecar',
    fromEmbeddedXmp: 'Position from the XMP in the photo',
    clusterCount: ({count}) => plural(count, 'photo', 'photos') + ' in all',
    spanJoin: ({first, last}) => `${first} to ${last}`,
    editText: 'Edit positions',
    editTitleOff: 'Turn on to drag the marker of a single photo to a new position',
    editTitleOn: 'Editing positions: drag the marker of a single photo to move it; click again to stop',
    pendingTitle: 'Position not saved yet',
    placeNotice: 'The photos could not be placed here',
    noDates: 'No photos with a date taken',
    allCount: ({count}) => `All ${plural(count, 'photo', 'photos')}`,
    spanCount: ({count}) => plural(count, 'photo', 'photos'),
    undatedOutside: ({count}) =>
      `${plural(count, 'more photo has', 'more photos have')} no date taken and ${count === 1 ? 'is' : 'are'} not in the chosen span`,
    noTimes: 'No times',
    metres: ({value}) => `${value} m`,
    kilometres: ({value}) => `${value} km`,
    seconds: ({s}) => `${s} s`,
    minutesSeconds: ({m, s}) => `${m} min ${s} s`,
    hoursMinutes: ({h, m}) => `${h} h ${m} min`,
    trackGap: ({gap}) => `${gap} from the nearest track point`,
    selected: ({count}) => `${plural(count, 'photo', 'photos')} selected`,
    heatLayer: 'Heat map',
    clusterLayer: 'Photos',
    mapLabel: 'Photo map: +/- to zoom, arrow keys to pan',
    timelineLabel: 'Timeline',
    spanTitle: 'Drag to move the chosen span',
    fromLabel: 'Start date',
    toLabel: 'End date',
    allTitle: 'Show every photo, those without a date taken too',
    allButton: 'All',
    searchPlaceholder: 'Find a place or coordinates',
    searchLabel: 'Find a place, or type coordinates (latitude first)',
    searchGoTo: ({position}) => `Go to ${position}`,
    searchNone: 'No such place found',
    searchLoading: 'The place names are still loading; try again in a moment',
    searchUnreadable: 'The place names could not be read: places cannot be found by name',
    searchOutOfRange: 'Coordinates out of range: latitude is within -90 to 90, longitude within -180 to 180',
    listHere: 'List the photos here',
    listHereTitle: ({km}) => `List the photos within ${km} km in the window`,
  },
};

let language = 'zh';

// The language asked for in `name` ('en' or 'zh'); anything else is 'zh'.
export function languageOf(name) {
  return kLanguages.includes(name) ? name : 'zh';
}

// Makes `name` (see languageOf) the language of every text from now on.
export function setLanguage(name) {
  language = languageOf(name);
}

// The language texts are in: 'zh' or 'en'.
export function currentLanguage() {
  return language;
}

// The text `key` in the page's language, with `values` put in for one that
// counts or quotes something; throws for a key no table has, so that a
// misspelt key fails its test instead of showing nothing.
export function pageText(key, values = {}) {
  const entry = kTexts[language][key];
  if (entry === undefined) throw new Error('no text ' + key);
  return typeof entry === 'function' ? entry(values) : entry;
}

// Puts the page's own texts into the elements of `root` (a document) that
// name them: data-text for the content, data-title and data-label for the
// title and aria-label attributes.
export function applyTexts(root) {
  for (const element of root.querySelectorAll('[data-text]')) element.textContent = pageText(element.dataset.text);
  for (const element of root.querySelectorAll('[data-title]')) element.title = pageText(element.dataset.title);
  for (const element of root.querySelectorAll('[data-label]')) element.setAttribute('aria-label', pageText(element.dataset.label));
  root.documentElement.lang = language === 'en' ? 'en' : 'zh-CN';
}
