/*
 * Estimates how two images line up without the library's alignment, when OpenCV is built in. Both
 * images are made grey and histogram-equalised, SIFT keypoints are matched by brute force with a
 * ratio test, a homography is found by RANSAC and refitted by least squares on its inliers, and a
 * four-parameter similarity is fitted by RANSAC on all ratio-test matches. The inlier pairs go out
 * in `from` and `to`. Without OpenCV both functions report false.
 */
#include "feature_estimate.h"

#ifdef KORVOHDR_BENCH_WITH_OPENCV
#include <opencv2/calib3d.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>
#endif

#ifdef KORVOHDR_BENCH_WITH_OPENCV

namespace {

cv::Mat equalisedGrey(const QImage& image)
{
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    // The Mat only borrows grey's pixels, with its row stride; equalizeHist writes into a separate
    // Mat, so the returned one does not depend on grey.
    cv::Mat view(grey.height(), grey.width(), CV_8UC1, const_cast<uchar*>(grey.constBits()),
                 size_t(grey.bytesPerLine()));
    cv::Mat equalised;
    cv::equalizeHist(view, equalised);
    return equalised;
}

} // namespace

bool featureEstimateAvailable() { return true; }

bool featureEstimate(const QImage& first, const QImage& second, QTransform& homography,
                     QTransform& similarity, QList<QPointF>& from, QList<QPointF>& to)
{
    const cv::Mat a = equalisedGrey(first), b = equalisedGrey(second);
    cv::Ptr<cv::SIFT> sift = cv::SIFT::create(8000);
    std::vector<cv::KeyPoint> ka, kb;
    cv::Mat da, db;
    sift->detectAndCompute(a, cv::noArray(), ka, da);
    sift->detectAndCompute(b, cv::noArray(), kb, db);
    if (ka.size() < 8 || kb.size() < 8)
        return false;
    cv::BFMatcher matcher(cv::NORM_L2);
    std::vector<std::vector<cv::DMatch>> pairs;
    matcher.knnMatch(da, db, pairs, 2);
    std::vector<cv::Point2f> pa, pb;
    for (const auto& p : pairs) {
        // Keeps a match only when its best distance is under 0.7 of the second best: 60 against
        // 100 passes, 75 against 100 does not.
        if (p.size() == 2 && p[0].distance < 0.7f * p[1].distance) {
            pa.push_back(ka[size_t(p[0].queryIdx)].pt);
            pb.push_back(kb[size_t(p[0].trainIdx)].pt);
        }
    }
    if (pa.size() < 12)
        return false;
    std::vector<uchar> inliers;
    // RANSAC with a 1-pixel reprojection threshold, 5000 iterations and 0.999 confidence; inliers
    // marks the pairs that agree.
    cv::Mat h = cv::findHomography(pa, pb, cv::RANSAC, 1.0, inliers, 5000, 0.999);
    if (h.empty())
        return false;
    // Least squares on the RANSAC inliers alone.
    std::vector<cv::Point2f> ia, ib;
    for (size_t i = 0; i < inliers.size(); ++i)
        if (inliers[i]) {
            ia.push_back(pa[i]);
            ib.push_back(pb[i]);
        }
    if (ia.size() < 12)
        return false;
    // Method 0 fits every given point by plain least squares.
    h = cv::findHomography(ia, ib, 0);
    from.clear();
    to.clear();
    for (size_t i = 0; i < ia.size(); ++i) {
        from.append(QPointF(ia[i].x, ia[i].y));
        to.append(QPointF(ib[i].x, ib[i].y));
    }
    const auto at = [&h](int r, int c) { return h.at<double>(r, c); };
    // QTransform maps row vectors: its matrix is the transpose.
    homography = QTransform(at(0, 0), at(1, 0), at(2, 0), at(0, 1), at(1, 1), at(2, 1), at(0, 2),
                            at(1, 2), at(2, 2));
    std::vector<uchar> agreeing;
    const cv::Mat s = cv::estimateAffinePartial2D(pa, pb, agreeing, cv::RANSAC, 1.0, 5000, 0.999, 20);
    if (s.empty())
        return false;
    const auto sat = [&s](int r, int c) { return s.at<double>(r, c); };
    // The 2×3 result goes in as QTransform's m11, m12, m21, m22, dx, dy, transposed like the
    // homography.
    similarity = QTransform(sat(0, 0), sat(1, 0), sat(0, 1), sat(1, 1), sat(0, 2), sat(1, 2));
    return true;
}

#else

bool featureEstimateAvailable() { return false; }

bool featureEstimate(const QImage&, const QImage&, QTransform&, QTransform&, QList<QPointF>&,
                     QList<QPointF>&)
{
    return false;
}

#endif
