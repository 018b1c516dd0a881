// Small helpers; every action works without them.
document.addEventListener('DOMContentLoaded', function () {
  var all = document.querySelector('input.selectall');
  if (all) {
    var boxes = document.querySelectorAll('table.messages input[name="id"]');
    all.hidden = false;
    all.addEventListener('change', function () {
      boxes.forEach(function (box) { box.checked = all.checked; });
    });
  }
  // "/" moves to the search field, as many mail clients do.
  var search = document.getElementById('q');
  document.addEventListener('keydown', function (event) {
    var typing = event.target.closest && event.target.closest('input, textarea, select');
    if (search && event.key === '/' && !typing) {
      event.preventDefault();
      search.focus();
    }
  });
});
