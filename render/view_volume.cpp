// The view volume's planes from the clip matrix (the projection times the
// model-view): each plane is the fourth row plus or minus another.
#include "render/view_volume.h"

#include <cmath>

int view_planes_from_matrices(const float *projection, const float *model_view, float planes[6][4])
{
    // GL's matrices are column-major: element (row r, column c) is m[4 c + r].
    double clip[4][4];
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++) {
            double sum = 0.0;
            for (int k = 0; k < 4; k++)
                sum += (double)projection[4 * k + r] * (double)model_view[4 * c + k];
            clip[r][c] = sum;
        }
    for (int p = 0; p < 6; p++) {
        int row = p / 2;
        double sign = p % 2 ? -1.0 : 1.0;
        double plane[4];
        for (int c = 0; c < 4; c++)
            plane[c] = clip[3][c] + sign * clip[row][c];
        double length = std::sqrt(plane[0] * plane[0] + plane[1] * plane[1] + plane[2] * plane[2]);
        if (!(length > 0.0) || !std::isfinite(length) || !std::isfinite(plane[3]))
            return 0;
        for (int c = 0; c < 4; c++)
            planes[p][c] = (float)(plane[c] / length);
    }
    return 1;
}

int box_outside_view(const float planes[6][4], const float *low, const float *high, float margin)
{
    for (int p = 0; p < 6; p++) {
        const float *plane = planes[p];
        // The corner farthest inside this plane.
        float x = plane[0] >= 0.0f ? high[0] : low[0];
        float y = plane[1] >= 0.0f ? high[1] : low[1];
        float z = plane[2] >= 0.0f ? high[2] : low[2];
        if (plane[0] * x + plane[1] * y + plane[2] * z + plane[3] < -margin)
            return 1;
    }
    return 0;
}
